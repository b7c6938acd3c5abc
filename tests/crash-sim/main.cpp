// velmora-crash-sim: every crash point of every kind of run, on a simulated disk that forgets
// what was not flushed. See Explorer.h for what it does, and docs/reliability.md for the model.
//
//   velmora-crash-sim [--seconds S] [--seed N] [--kind KIND] [--model strict|ordered]
//                     [--first SCENARIO]
//
// Its last line is "crash states: N, failures: F"; it exits 1 on any failure.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "Explorer.h"

namespace {

using velmora::sim::Explorer;
using velmora::sim::Failure;
using velmora::sim::Kind;

int Usage() {
    std::fprintf(stderr,
                 "usage: velmora-crash-sim [--seconds S] [--seed N] [--kind KIND] "
                 "[--model strict|ordered] [--first SCENARIO] [--gentle garbage|times] "
                 "[--stop-at-failure]\n"
                 "kinds: replace, in-place, folder, decode, resume, undo, full-disk, "
                 "damaged-sector, group, damaged-group, groups\n");
    return 2;
}

// The class of a problem: the words before its colon.
std::string ClassOf(const std::string& problem) {
    return problem.substr(0, problem.find(':'));
}

void Print(const Failure& failure, bool withCalls) {
    std::printf("FAILED seed %llu: %s\n", static_cast<unsigned long long>(failure.seed),
                failure.what.c_str());
    for (const std::string& problem : failure.problems) {
        std::printf("  %s\n", problem.c_str());
    }
    if (withCalls) {
        std::printf("  calls up to the crash:\n");
        for (const std::string& call : failure.calls) {
            std::printf("    %s\n", call.c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    bool replay = false;
    std::uint64_t seed = 0;
    bool oneKind = false;
    Kind kind = Kind::Replace;
    velmora::sim::Model model = velmora::sim::Model::Strict;
    std::uint64_t first = 0;
    bool stopAtFailure = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--stop-at-failure") {
            stopAtFailure = true;
            continue;
        }
        if (i + 1 >= argc) {
            return Usage();
        }
        const std::string value = argv[++i];
        if (arg == "--seconds") {
            seconds = std::atof(value.c_str());
        } else if (arg == "--seed") {
            replay = true;
            seed = std::strtoull(value.c_str(), nullptr, 10);
        } else if (arg == "--kind") {
            oneKind = velmora::sim::KindNamed(value, kind);
            if (!oneKind) {
                return Usage();
            }
        } else if (arg == "--model" && (value == "strict" || value == "ordered")) {
            model = value == "strict" ? velmora::sim::Model::Strict : velmora::sim::Model::Ordered;
        } else if (arg == "--gentle") {
            // Turns off one part of the harsh disk: the garbage of lost overwrites, or the times
            // that fdatasync leaves behind.
            if (value == "garbage") {
                velmora::sim::harshness.garbledOverwrites = false;
            } else if (value == "times") {
                velmora::sim::harshness.timesRollBack = false;
            } else {
                return Usage();
            }
        } else if (arg == "--first") {
            first = std::strtoull(value.c_str(), nullptr, 10);
        } else {
            return Usage();
        }
    }

    Explorer explorer(model);
    explorer.stopAtFailure = stopAtFailure;
    if (replay) {
        explorer.Replay(seed);
    } else {
        // Each kind gets its share of the time, in turn, and explores its own scenarios in
        // order within it: a kind whose runs are slow cannot starve the others.
        const auto start = std::chrono::steady_clock::now();
        const auto total = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        const std::uint64_t kinds = oneKind ? 1 : velmora::sim::kKindCount;
        for (std::uint64_t k = 0; k < kinds; ++k) {
            const Kind explored = oneKind ? kind : velmora::sim::kKinds[k];
            const auto deadline =
                start + total * static_cast<long long>(k + 1) / static_cast<long long>(kinds);
            // The first scenario of that kind from `first` on.
            std::uint64_t scenario = first;
            while (velmora::sim::KindOf(scenario) != explored) {
                ++scenario;
            }
            for (; std::chrono::steady_clock::now() < deadline &&
                   !(stopAtFailure && !explorer.Failures().empty());
                 scenario += velmora::sim::kKindCount) {
                explorer.ExploreScenario(scenario, deadline);
            }
        }
    }

    // The failures with their seeds, the calls of the first few of each class; past a hundred,
    // only the classes, each with its first seed.
    constexpr std::size_t kPrinted = 100;
    std::map<std::string, std::pair<int, std::uint64_t>> classes;  // count, first seed
    std::size_t printed = 0;
    for (const Failure& failure : explorer.Failures()) {
        bool withCalls = replay;
        for (const std::string& problem : failure.problems) {
            auto [entry, isNew] = classes.try_emplace(ClassOf(problem), 0, failure.seed);
            withCalls = withCalls || entry->second.first < 3;
            ++entry->second.first;
        }
        if (printed < kPrinted || replay) {
            Print(failure, withCalls);
            ++printed;
        }
    }
    if (explorer.Failures().size() > printed) {
        std::printf("... and %zu more failures\n", explorer.Failures().size() - printed);
    }
    for (const auto& [k, counts] : explorer.Counts()) {
        std::printf(
            "%-14s %6llu scenarios, %7llu crash points, %8llu crash states, %6llu failures\n",
            velmora::sim::Name(k), static_cast<unsigned long long>(counts.scenarios),
            static_cast<unsigned long long>(counts.crashPoints),
            static_cast<unsigned long long>(counts.states),
            static_cast<unsigned long long>(counts.failures));
    }
    for (const auto& [act, states] : explorer.Acts()) {
        std::printf("user's act %-45s %8llu crash states\n", velmora::sim::Name(act),
                    static_cast<unsigned long long>(states));
    }
    for (const auto& [name, entry] : classes) {
        std::printf("failure class \"%s\": %d problems, first seed %llu\n", name.c_str(),
                    entry.first, static_cast<unsigned long long>(entry.second));
    }
    std::printf("crash states: %llu, failures: %zu\n",
                static_cast<unsigned long long>(explorer.States()), explorer.Failures().size());
    return explorer.Failures().empty() ? 0 : 1;
}
