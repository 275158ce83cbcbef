// The JSON form of `seed.json` (EncryptedSeed), apart from crypto.hpp so that
// users of the keys do not pull in the record layer.
#pragma once

#include "quorral_utils/core/json.hpp"
#include "quorral_utils/crypto/crypto.hpp"

namespace quorral_utils::crypto {

QU_JSON_RECORD(EncryptedSeed, field("salt", &EncryptedSeed::salt), field("nonce", &EncryptedSeed::nonce),
               field("ciphertext", &EncryptedSeed::ciphertext))

}  // namespace quorral_utils::crypto
