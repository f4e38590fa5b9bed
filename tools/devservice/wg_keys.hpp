#pragma once
// WireGuard key pairs: Curve25519 (X25519), each key as base64 of 32 bytes.
#include <expected>
#include <string>

struct WgKeyPair {
    std::string private_key;  // secret: never logged
    std::string public_key;
};

std::expected<WgKeyPair, std::string> make_wg_keypair();
