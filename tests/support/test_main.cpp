// The main of every test program. Its exit status is the run's verdict,
// and ctest reads nothing else (tests/support/run_test.sh):
//   0   a test passed and none failed;
//   77  every test run was skipped, none failed (ctest's "not run");
//   1   a test failed, a skip gave no reason, or no test matched the filter.
// So a test that fails is a failure whatever its output holds (a child
// run's own skips, say), a run in which nothing ran is not a pass, and a
// skip always says why.
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr int kSkipped = 77;

// Notes each skip that gives no reason (GTEST_SKIP() with nothing after it).
class SkipReasons : public ::testing::EmptyTestEventListener {
 public:
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.skipped() || !std::string(result.message()).empty()) return;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    unexplained_.push_back(test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "?");
  }
  const std::vector<std::string>& unexplained() const { return unexplained_; }

 private:
  std::vector<std::string> unexplained_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto* reasons = new SkipReasons;  // the listeners own it
  ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  unit.listeners().Append(reasons);
  const int result = RUN_ALL_TESTS();
  // Listing the tests (ctest's discovery) runs none.
  if (GTEST_FLAG_GET(list_tests)) return result;
  if (result != 0) return 1;
  for (const std::string& name : reasons->unexplained()) {
    std::cerr << "test_main: " << name << " was skipped without a reason (GTEST_SKIP() << \"why\")\n";
  }
  if (!reasons->unexplained().empty()) return 1;
  if (unit.test_to_run_count() == 0) {
    std::cerr << "test_main: no test matches the filter\n";
    return 1;
  }
  if (unit.successful_test_count() == 0) return kSkipped;
  return 0;
}
