#include "keys/KeyStream.h"

#include <algorithm>
#include <map>
#include <numeric>

#include "keys/PasswordText.h"
#include "keys/XorKernel.h"

namespace velmora {
namespace {

// Bytes combined per straight run at least; the repeated period is this much longer than one
// period, so a run never has to wrap.
constexpr std::size_t kRun = 4096;

// Bytes of data that all keys of a combined key are applied to before moving on.
constexpr std::size_t kCombinedRun = 64 * 1024;

// The longest period that the streams of a password text's lines are summed into.
constexpr std::size_t kMergedPeriod = 64 * 1024;

// One period of a password's key stream: a zero byte, then the password, all with F folded in.
std::vector<std::uint8_t> PasswordPeriod(std::string_view password) {
    std::vector<std::uint8_t> period(password.size() + 1);
    std::copy(password.begin(), password.end(), period.begin() + 1);
    const std::uint8_t fold = FoldByte(period);
    for (auto& b : period) {
        b ^= fold;
    }
    return period;
}

// Adds the stream of period `add` into `sum`, whose length is a multiple of it.
void AddPeriodic(std::vector<std::uint8_t>& sum, const std::vector<std::uint8_t>& add) {
    for (std::size_t i = 0; i < sum.size(); ++i) {
        sum[i] ^= add[i % add.size()];
    }
}

// Repeats one period to `length` bytes, a multiple of its size.
std::vector<std::uint8_t> Repeated(const std::vector<std::uint8_t>& period, std::size_t length) {
    std::vector<std::uint8_t> repeated(length);
    for (std::size_t i = 0; i < length; ++i) {
        repeated[i] = period[i % period.size()];
    }
    return repeated;
}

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

RepeatingKey PasswordKey(std::string_view password) {
    return RepeatingKey(PasswordPeriod(password));
}

RepeatingKey KeyFileKey(std::span<const std::uint8_t> key) {
    std::vector<std::uint8_t> period(key.begin(), key.end());
    const std::uint8_t fold = FoldByte(period);
    for (auto& b : period) {
        b ^= fold;
    }
    return RepeatingKey(period);
}

void PasswordTextKeyBuilder::Add(std::string_view line) {
    // Lines of equal length share a period: they are summed as they come (equal lines cancel).
    if (!line.empty()) {
        auto& sum = byPeriod_[line.size() + 1];
        sum.resize(line.size() + 1);
        AddPeriodic(sum, PasswordPeriod(line));
    }
}

CombinedKey PasswordTextKey(const std::vector<std::string>& lines) {
    PasswordTextKeyBuilder builder;
    for (const std::string& line : lines) {
        builder.Add(line);
    }
    return builder.Finish();
}

CombinedKey PasswordTextKey(std::string_view text) {
    PasswordTextKeyBuilder builder;
    ForEachPasswordLine(text, [&](std::string_view line) { builder.Add(line); });
    return builder.Finish();
}

CombinedKey PasswordTextKeyBuilder::Finish() const {
    // Sum each period's stream into the first stream whose common period with it stays small.
    std::vector<std::vector<std::uint8_t>> sums;
    for (const auto& entry : byPeriod_) {
        const std::size_t period = entry.first;  // a plain name, which a lambda can capture
        const std::vector<std::uint8_t>& sum = entry.second;
        if (std::all_of(sum.begin(), sum.end(), [](std::uint8_t b) { return b == 0; })) {
            continue;
        }
        auto into = std::find_if(sums.begin(), sums.end(), [&](const auto& held) {
            return std::lcm(held.size(), period) <= kMergedPeriod;
        });
        if (into == sums.end()) {
            sums.push_back(sum);
            continue;
        }
        const std::size_t common = std::lcm(into->size(), period);
        if (common != into->size()) {
            *into = Repeated(*into, common);
        }
        AddPeriodic(*into, sum);
    }
    CombinedKey key;
    for (const auto& sum : sums) {
        key.Add(RepeatingKey(sum));
    }
    return key;
}

bool RepeatingKey::ChangesNothing() const {
    return std::all_of(bytes_.begin(), bytes_.begin() + static_cast<long>(period_),
                       [](std::uint8_t b) { return b == 0; });
}

bool CombinedKey::ChangesNothing() const {
    return std::all_of(keys_.begin(), keys_.end(),
                       [](const RepeatingKey& key) { return key.ChangesNothing(); });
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
