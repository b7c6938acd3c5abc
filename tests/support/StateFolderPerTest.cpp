// Every test gets a folder of its own for the records of runs in progress, so that what one test
// leaves there (a run it cut short on purpose) is never found by another.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

class StateFolderPerTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        std::random_device seed;
        folder_ = std::filesystem::temp_directory_path() /
                  ("velmora-test-state-" + std::to_string(seed()));
        std::filesystem::create_directories(folder_);
#ifdef _WIN32
        _putenv_s("LOCALAPPDATA", folder_.string().c_str());
#else
        ::setenv("XDG_STATE_HOME", folder_.c_str(), 1);
#endif
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path folder_;
};

const bool kRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new StateFolderPerTest);
    return true;
}();

}  // namespace
