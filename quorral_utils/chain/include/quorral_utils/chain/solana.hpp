// Solana transactions built and signed offline: legacy messages with
// compact-u16 lengths, SOL and SPL-token transfers, associated token addresses,
// Base58 public keys and decimal amount texts. Nothing here touches the network.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorral_utils/core/error.hpp"

namespace quorral_utils::solana {

using error::Result;
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// A public key (address); a recent blockhash is handled as the same 32-byte value.
using Pubkey = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kSystemProgramId = "11111111111111111111111111111111";
inline constexpr std::string_view kTokenProgramId = "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA";
inline constexpr std::string_view kAssociatedTokenProgramId = "ATokenGPvbdGVxr1b2hvZbsiqW5xWH25efTNsLJA8knL";

struct InstructionAccount {
    bool is_signer = false;
    bool is_writable = false;
    Pubkey pubkey{};
};

struct Instruction {
    Pubkey program_id{};
    std::vector<InstructionAccount> accounts;
    Bytes data;
};

struct CompiledMessage {
    Bytes bytes;                       // the serialized legacy message
    std::vector<Pubkey> account_keys;  // in compiled order
};

// Accounts in order of first appearance (flags merged), programs read-only,
// the fee payer added last as signer and writable, then grouped: signer+writable,
// signer read-only, writable, read-only.
CompiledMessage compile_message(std::span<const Instruction> instructions, const Pubkey& fee_payer,
                                const Pubkey& recent_blockhash);
void push_short_vec_length(Bytes& buf, std::uint16_t len);

// Wire form: 0x01, the 64-byte Ed25519 signature, the message.
// Error (with location): "invalid Solana private key for signing".
Result<Bytes> sign_message(ByteView message, ByteView secret_key);

Result<Bytes> build_native_transfer_wire(const Pubkey& sender, const Pubkey& recipient, std::uint64_t lamports,
                                         const Pubkey& recent_blockhash, ByteView sender_secret);

// TransferChecked from `source` to `destination`, optionally preceded by the
// idempotent creation of the recipient's associated token account.
Result<Bytes> build_spl_transfer_wire(const Pubkey& owner, const Pubkey& source, const Pubkey& destination,
                                      const Pubkey& recipient_wallet, const Pubkey& mint, std::uint64_t amount,
                                      std::uint8_t decimals, const Pubkey& recent_blockhash, ByteView owner_secret,
                                      bool create_destination);

// The program-derived address of (owner, token program, mint) under the
// Associated Token Account program: the first bump from 255 down whose hash
// is off the Ed25519 curve.
Pubkey derive_associated_token_address(const Pubkey& owner, const Pubkey& mint);
// True when the 32 bytes decompress to an Edwards25519 point.
bool is_on_curve(const Pubkey& bytes);

Result<Pubkey> pubkey_from_base58(std::string_view text);
bool is_valid_address(std::string_view text);
std::string pubkey_to_base58(const Pubkey& key);

// Decimal text to base units: digits with at most one point, blanks around it
// allowed; fraction digits past `decimals` are dropped (never rounded).
Result<std::uint64_t> amount_to_raw(std::string_view amount, std::uint8_t decimals);
// "1.50", "0.000001", "5.0" (0 decimals); 0 gives "0.00".
std::string raw_to_amount(std::uint64_t raw, std::uint8_t decimals);

}  // namespace quorral_utils::solana
