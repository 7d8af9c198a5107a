// A minimal protocol-1 client for tests: key exchange over the packet
// layer, then raw messages, so tests can send what a real client would not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ssh1_packet.h"
#include "tessa_test.h"

namespace ssh1_test {

struct Client {
    ssh1_conn c{};
    std::vector<uint8_t> cookie, s_e, s_n, h_e, h_n;
    uint32_t cipher_mask = 0, auth_mask = 0;

    explicit Client(int sock);
    ~Client();
    // Receives one packet: type and data; type -1 on failure.
    int recv(std::string *data = nullptr);
    bool send(uint8_t type, const std::string &data);
    // Reads the public-key message.
    bool read_public_key();
    // Sends the session key message; a bad cookie flips one byte. With
    // cipher_on the client turns its cipher on afterwards.
    bool send_session_key(int cipher, bool bad_cookie, std::string *extra = nullptr, size_t key_len = 32);
};

std::string u32(uint32_t v);
// A host key of `bits` for the runtime root (the crypto engine's file).
void make_host_key(const tessa_test::TempRoot &root, int bits);
// Links the session programs where ossery and the session program start them.
void link_programs(const tessa_test::TempRoot &root);
// The protocol-1 fingerprint PuTTY shows and takes (MD5 of modulus, exponent).
std::string ssh1_fingerprint(const std::string &pem);
std::string str(const std::string &s);

}  // namespace ssh1_test
