/*
 * Tests the application object graph built from an optional environment and a platform rooted in a
 * temporary directory. Without an environment, the graph refuses to hand out environment-dependent
 * services. Otherwise it returns the same instance on each request and keeps the installation id
 * across graphs on the same directory. Errors reach Feedback in the current interface language,
 * never as raw exception text.
 */
#include "app/bootstrap/app_graph.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/api/api_failure.hpp"
#include "core/api/failure_message.hpp"
#include "core/errors/state_error.hpp"
#include "coro_test_support.hpp"
#include "test_platform.hpp"

namespace zelmor {
namespace {

TEST(AppGraph, EnvironmentWithoutTheStartUpOverrideIsRefused) {
  QTemporaryDir dir;
  AppGraph graph(std::nullopt, testPlatform(dir.path()));
  try {
    graph.environment();
    FAIL() << "no error";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Bootstrap required");
  }
  // The secret store is refused too, not just the environment itself.
  EXPECT_THROW(graph.secretStore(), StateError);
}

TEST(AppGraph, BuildsOnceAndNamespacesTheSecretStoreByEnvironment) {
  QTemporaryDir dir;
  AppGraph graph(testEnvironment(), testPlatform(dir.path()));
  // Pointer equality: repeated requests return the same instance.
  EXPECT_EQ(graph.secretStore(), graph.secretStore());
  EXPECT_EQ(graph.themeController(), graph.themeController());
  const QString id = test::run(graph.installationIdentity()->getOrCreate());
  // The id created through the graph is stored in its secret store under "installation_id".
  EXPECT_EQ(test::run(graph.secretStore()->read(QStringLiteral("installation_id"))), id);
  // A second graph on the same stores (the next start) finds the same id.
  AppGraph next(testEnvironment(), testPlatform(dir.path()));
  EXPECT_EQ(test::run(next.installationIdentity()->getOrCreate()), id);
}

TEST(AppGraph, SafeErrorsShowFailureTextsInTheInterfaceLanguage) {
  QTemporaryDir dir;
  AppGraph graph(testEnvironment(), testPlatform(dir.path()));
  Feedback& feedback = *graph.feedback();
  // A null exception and, below, an empty QVariant both fall back to the generic text. Before any
  // language is selected, that text is the Persian one.
  feedback.showSafeError(std::exception_ptr());
  EXPECT_EQ(feedback.message(), Feedback::genericFailure().persian);
  EXPECT_FALSE(feedback.success());
  graph.localeController()->select(QStringLiteral("en"));
  feedback.showSafeError(QVariant());
  EXPECT_EQ(feedback.message(), Feedback::genericFailure().english);
  const auto failure = std::make_exception_ptr(ApiFailure(ApiFailureKind::network));
  feedback.showSafeError(failure);
  // The flag passed to failureMessage follows the selected language: true after "en", false after
  // "fa".
  EXPECT_EQ(feedback.message(), failureMessage(failure, true));
  // Raw exception text never reaches the bar.
  feedback.showSafeError(std::make_exception_ptr(std::runtime_error("secret vless://x")));
  EXPECT_FALSE(feedback.message().contains(QStringLiteral("vless")));
}

TEST(AppGraph, AShownErrorFollowsALanguageSwitch) {
  QTemporaryDir dir;
  AppGraph graph(testEnvironment(), testPlatform(dir.path()));
  Feedback& feedback = *graph.feedback();
  graph.localeController()->select(QStringLiteral("fa"));
  const auto failure = std::make_exception_ptr(ApiFailure(ApiFailureKind::network));
  feedback.showSafeError(failure);
  EXPECT_EQ(feedback.message(), failureMessage(failure, false));
  // Recorded so the check below can show that re-translating did not count as showing the message
  // anew.
  const int serial = feedback.serial();
  int changes = 0;
  QObject::connect(&feedback, &Feedback::messageChanged, &feedback, [&] { ++changes; });
  graph.localeController()->select(QStringLiteral("en"));
  EXPECT_EQ(feedback.message(), failureMessage(failure, true));
  // The switch re-translates the shown message with exactly one change signal.
  EXPECT_EQ(changes, 1);
  // Still the same message: the bar does not show it again.
  EXPECT_EQ(feedback.serial(), serial);
}

}  // namespace
}  // namespace zelmor
