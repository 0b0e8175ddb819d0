// Cost of reading a subscription body at the download cap: 500 profile lines filling 4 MiB,
// as plain text and as Base64 (2.9 MB of lines, so the encoded body stays under the cap), and of
// the strict UTF-8 decoding that comes before it.

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QStringList>

#include "core/subscriptions/subscription_parser.hpp"
#include "tests/client/accounts/subscription_samples.hpp"

namespace {

// 500 lines whose padding brings the body to just under `bytes`.
QString bodyOf(qsizetype bytes) {
  const qsizetype base = zelmor::test::plainBody(500).toUtf8().size();
  const int padding = int((bytes - base) / 500) - 5;
  return zelmor::test::plainBody(500, padding);
}

void BM_ParsePlainBody(benchmark::State& state) {
  const QString body = bodyOf(zelmor::kSubscriptionBodyLimit);
  for (auto _ : state) benchmark::DoNotOptimize(zelmor::parseSubscription(body));
  state.counters["body_bytes"] = double(body.toUtf8().size());
}
BENCHMARK(BM_ParsePlainBody)->Unit(benchmark::kMillisecond);

void BM_ParseBase64Body(benchmark::State& state) {
  const QString body = zelmor::test::base64Body(bodyOf(3040000), 76);
  for (auto _ : state) benchmark::DoNotOptimize(zelmor::parseSubscription(body));
  state.counters["body_bytes"] = double(body.size());
}
BENCHMARK(BM_ParseBase64Body)->Unit(benchmark::kMillisecond);

// The part of a parse spent on stable ids: one SHA-256 per line.
void BM_StableIds(benchmark::State& state) {
  const QStringList lines = bodyOf(zelmor::kSubscriptionBodyLimit).split(u'\n');
  for (auto _ : state) {
    for (const QString& line : lines) benchmark::DoNotOptimize(zelmor::stableId(line));
  }
}
BENCHMARK(BM_StableIds)->Unit(benchmark::kMillisecond);

void BM_DecodeUtf8(benchmark::State& state) {
  const QByteArray bytes = bodyOf(zelmor::kSubscriptionBodyLimit).toUtf8();
  for (auto _ : state) benchmark::DoNotOptimize(zelmor::decodeUtf8Strict(bytes));
}
BENCHMARK(BM_DecodeUtf8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
