// Bodies of the wallet routes. Plain value records: the reader only fixes keys
// and JSON types; every check of content happens in the handlers.
#pragma once

#include <optional>
#include <string>

#include "quorral_utils/core/json.hpp"

namespace vantelle_server::wallet {

struct InitSeedRequest {
    // Plain text while the body lives; init_seed wipes it on every return path once the new seed
    // is written or refused.
    std::string passphrase;
    // Marked defaulted, so a body without "force" reads as false and init_seed then answers 409
    // when a seed file already exists.
    bool force = false;
};
QU_JSON_RECORD(InitSeedRequest, field("passphrase", &InitSeedRequest::passphrase),
               field("force", &InitSeedRequest::force, defaulted))

struct ImportSeedRequest {
    // The whole phrase as sent; import_seed copies it into a wiping string and wipes this buffer
    // before validating the copy.
    std::string mnemonic;
    std::string passphrase;
};
QU_JSON_RECORD(ImportSeedRequest, field("mnemonic", &ImportSeedRequest::mnemonic),
               field("passphrase", &ImportSeedRequest::passphrase))

struct UnlockRequest {
    // Copied into a SecretString by the unlock route and wiped here straight after the body is
    // read.
    std::string passphrase;
};
QU_JSON_RECORD(UnlockRequest, field("passphrase", &UnlockRequest::passphrase))

struct ExportSeedRequest {
    // Copied into a SecretString and wiped here before the admin token and session checks run.
    std::string passphrase;
};
QU_JSON_RECORD(ExportSeedRequest, field("passphrase", &ExportSeedRequest::passphrase))

struct SetColdRequest {
    std::string address;
};
QU_JSON_RECORD(SetColdRequest, field("address", &SetColdRequest::address))

// Amounts stay decimal text; a JSON number is refused by the reader.
struct SendRequest {
    std::string to_address;
    std::string token;
    std::string amount;
    // Defaulted, so a body may leave the key out and this stays empty; it is the only field of
    // this body that may be absent.
    std::optional<std::string> from_wallet;
};
QU_JSON_RECORD(SendRequest, field("to_address", &SendRequest::to_address), field("token", &SendRequest::token),
               field("amount", &SendRequest::amount), field("from_wallet", &SendRequest::from_wallet, defaulted))

struct TransferRequest {
    // Required here, unlike SendRequest, where the source wallet may be left out.
    std::string from_wallet;
    std::string to_address;
    std::string token;
    std::string amount;
};
QU_JSON_RECORD(TransferRequest, field("from_wallet", &TransferRequest::from_wallet),
               field("to_address", &TransferRequest::to_address), field("token", &TransferRequest::token),
               field("amount", &TransferRequest::amount))

struct WithdrawRequest {
    std::string token;
    std::string amount;
};
QU_JSON_RECORD(WithdrawRequest, field("token", &WithdrawRequest::token), field("amount", &WithdrawRequest::amount))

struct FundAgentRequest {
    std::string agent_wallet_id;
    std::string token;
    std::string amount;
};
QU_JSON_RECORD(FundAgentRequest, field("agent_wallet_id", &FundAgentRequest::agent_wallet_id),
               field("token", &FundAgentRequest::token), field("amount", &FundAgentRequest::amount))

struct RefundRequest {
    std::string wallet_id;
    std::string token;
    std::string amount;
};
QU_JSON_RECORD(RefundRequest, field("wallet_id", &RefundRequest::wallet_id), field("token", &RefundRequest::token),
               field("amount", &RefundRequest::amount))

// The label may be absent or null in an object, but the array form must carry it.
struct CreateAgentRequest {
    // Not marked defaulted; the optional type alone lets an object omit the key or give null,
    // while the array form still needs a slot for it.
    std::optional<std::string> label;
};
QU_JSON_RECORD(CreateAgentRequest, field("label", &CreateAgentRequest::label))

struct SetNetworkRequest {
    std::string network;
};
QU_JSON_RECORD(SetNetworkRequest, field("network", &SetNetworkRequest::network))

}  // namespace vantelle_server::wallet
