// One send at a time per sending address. An EVM send holds its address from
// the nonce read until its receipt wait ends, a Solana send from the blockhash
// until the broadcast, so two sends from one wallet never take the same nonce;
// sends from different wallets never wait on each other.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/rwlock.hpp"

namespace vantelle_server::transaction {

class SenderLocks {
public:
    // Released when dropped (or by `release`).
    class Hold {
    public:
        Hold() = default;
        Hold(std::shared_ptr<rwlock::AsyncRwLock> lock, rwlock::Guard guard)
            : lock_(std::move(lock)), guard_(std::move(guard)) {}
        void release() {
            guard_.unlock();
            lock_.reset();
        }

    private:
        std::shared_ptr<rwlock::AsyncRwLock> lock_;  // outlives the guard (members die in reverse order)
        rwlock::Guard guard_;
    };

    // `key` names the sender: the family and the address as the chain compares it.
    boost::asio::awaitable<Hold> acquire(std::string key);

    // Addresses with a lock alive right now (for tests).
    std::size_t live() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::weak_ptr<rwlock::AsyncRwLock>> locks_;
};

}  // namespace vantelle_server::transaction
