#pragma once

#include <array>
#include <cstdint>

// A plain, bit-by-bit implementation of the standard 64-bit block cipher,
// written from the published tables and kept apart from the product's
// table-driven code. The tests check it against libcrypto over random keys,
// and then use it as the yardstick for the product's block transform.
namespace cipher_reference {

using Block = std::array<uint8_t, 8>;

// One 6-bit S-box input seen by a round: which box and which input value.
struct SBoxVisit {
  int box;
  int input;
};

// The full cipher (16 rounds, key schedule included) in the encrypt direction.
// `key` holds 8 bytes; their lowest bits (parity) are ignored.
Block encrypt(const Block& key, const Block& block);

// One round with a 48-bit all-zero round key and no exchange of halves,
// between the initial and final permutations.
Block zeroKeyRound(const Block& block);

// The exchange of the two halves between the initial and final permutations.
Block exchangeHalves(const Block& block);

// The eight S-box inputs that zeroKeyRound(block) uses.
std::array<SBoxVisit, 8> zeroKeyRoundVisits(const Block& block);

}  // namespace cipher_reference
