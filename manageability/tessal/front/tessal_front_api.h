// The front door: authentication, authorisation and limits, and the
// registrar that fronts every service with them. What the other rooms may
// call.
//
// - user_auth.h: AuthenticateCall and AuthorizeCall, the one step every
//   handler runs (credentials from the call's metadata, the client
//   certificate or the Unix-socket peer; results cached for cred_expiry);
//   authenticateUser and authorizeUser under their own names.
// - auth.h: the Auth authenticator and AuthContext.
// - call_guard.h: the early caller check and size limit in front of every
//   registered service, and guard_run/admit_call for the methods served on
//   a queue of their own.
// - streams.h: the open-stream table, held to the total and per-user
//   stream limits of the daemon context the caller hands in (a mutex of
//   the table's own).
// - services.h: the registrar, where a service installs its factory and
//   the server manager registers them all in their fixed order, and where a
//   service with a queue of its own starts taking its calls
//   (on_server_started).
// The front end's request limits are counted in the channel room
// (tessal_chan_api.h), with the front end's other state.
#pragma once

#include "front/auth.h"
#include "front/call_guard.h"
#include "front/services.h"
#include "front/streams.h"
#include "front/user_auth.h"
