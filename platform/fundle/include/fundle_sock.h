/*
 * The sockets under /dev/fundle/: the bulk download's and the route
 * checkers' services share their form (sequenced packets, owner and group
 * only).
 */
#pragma once

/* Listens on PATH (a host path), non-blocking, mode 0660. Bound under a
 * temporary name and renamed, so a peer never sees a socket that is not
 * listening yet. Returns the descriptor, or -1 with errno. */
int fundle_sock_listen(const char *path, int backlog);

/* Whether the peer of a connected socket may talk to a service: root, our
 * own user, or a member of our group (the socket's 0660 lets exactly those
 * connect; message channels check their peers the same way). */
bool fundle_sock_peer_allowed(int fd);

/* Connects to the platform path PLAT with a 4 MiB receive buffer (a
 * producer sends whole tables). Returns the descriptor, or -1 with errno. */
int fundle_sock_connect(const char *plat);
