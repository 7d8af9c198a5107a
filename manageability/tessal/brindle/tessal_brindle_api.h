// The secure-object store: what the other rooms may call.
//
// - brindle_service.h: the Brindle service (installed from main).
// - brindle_cert_store.h: the certificate store the TLS material reads the
//   configured certificate from and stores the self-signed one in.
#pragma once

#include "brindle/brindle_cert_store.h"
#include "brindle/brindle_service.h"
