#include "KeyStream.h"

#include <algorithm>

#include "XorKernel.h"

namespace velmora {
namespace {

// Bytes combined per straight run at least; the repeated period is this much longer than one
// period, so a run never has to wrap.
constexpr std::size_t kRun = 4096;

// Bytes of data that all keys of a combined key are applied to before moving on.
constexpr std::size_t kCombinedRun = 64 * 1024;

}  // namespace

std::uint8_t FoldByte(std::span<const std::uint8_t> bytes) {
    std::uint8_t fold = 0;
    for (const std::uint8_t b : bytes) {
        fold ^= b;
    }
    return fold;
}

RepeatingKey::RepeatingKey(std::span<const std::uint8_t> period) : period_(period.size()) {
    bytes_.resize(period_ + kRun);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        bytes_[i] = period[i % period_];
    }
}

void RepeatingKey::Apply(std::uint8_t* data, std::size_t n, std::uint64_t offset) {
    std::size_t phase = static_cast<std::size_t>(offset % period_);
    while (n > 0) {
        const std::size_t run = std::min(n, bytes_.size() - phase);
        XorInto(data, bytes_.data() + phase, run);
        data += run;
        n -= run;
        phase = (phase + run) % period_;
    }
}

void RepeatingKey::Merge(const RepeatingKey& other) {
    XorInto(bytes_.data(), other.bytes_.data(), bytes_.size());
}

RepeatingKey PasswordKey(std::string_view password) {
    std::vector<std::uint8_t> period(password.size() + 1);
    std::copy(password.begin(), password.end(), period.begin() + 1);
    const std::uint8_t fold = FoldByte(period);
    for (auto& b : period) {
        b ^= fold;
    }
    return RepeatingKey(period);
}

RepeatingKey KeyFileKey(std::span<const std::uint8_t> key) {
    std::vector<std::uint8_t> period(key.begin(), key.end());
    const std::uint8_t fold = FoldByte(period);
    for (auto& b : period) {
        b ^= fold;
    }
    return RepeatingKey(period);
}

void CombinedKey::Add(RepeatingKey key) {
    const auto [slot, added] = byPeriod_.try_emplace(key.Period(), keys_.size());
    if (added) {
        keys_.push_back(std::move(key));
    } else {
        keys_[slot->second].Merge(key);
    }
}

CombinedKey PasswordTextKey(const std::vector<std::string>& lines) {
    CombinedKey key;
    for (const std::string& line : lines) {
        if (!line.empty()) {
            key.Add(PasswordKey(line));
        }
    }
    return key;
}

void CombinedKey::Apply(std::uint8_t* data, std::size_t n, std::uint64_t offset) {
    // Combine every key into one cache-sized run before moving on to the next.
    for (std::size_t done = 0; done < n; done += kCombinedRun) {
        const std::size_t run = std::min(kCombinedRun, n - done);
        for (auto& key : keys_) {
            key.Apply(data + done, run, offset + done);
        }
    }
}

}  // namespace velmora
