// Time to read the QR code out of a 3000 x 4000 photo: header check, decoding, turning upright,
// scaling to 1800 x 2400 and the QR reader, as the accounts screen's worker runs them.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "core/qr/desktop_qr.hpp"
#include "tests/client/qr/qr_test_images.hpp"

namespace {

const QString kLink = QStringLiteral("https://sub.example.test/api/sub/Xy12-abc?name=Main");

void decodePhoto(benchmark::State& state, const char* format) {
  const QImage photo = zelmor::test::photoOfQr(kLink, QSize(3000, 4000), 23);
  const QByteArray file = zelmor::test::encoded(photo, format, 85);
  for (auto _ : state) {
    const std::optional<QString> text = zelmor::tryDecodeDesktopQr(file);
    if (text != kLink) state.SkipWithError("the photo's code was not read");
    benchmark::DoNotOptimize(text);
  }
  state.counters["file_bytes"] = double(file.size());
}

void BM_DecodeJpegPhoto(benchmark::State& state) {
  decodePhoto(state, "jpeg");
}
BENCHMARK(BM_DecodeJpegPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodePngPhoto(benchmark::State& state) {
  decodePhoto(state, "png");
}
BENCHMARK(BM_DecodePngPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

// The refusal of a 6000 x 5000 picture costs only its header.
void BM_RefuseOversizedAtHeader(benchmark::State& state) {
  QImage big(6000, 5000, QImage::Format_Mono);
  big.fill(1);
  const QByteArray file = zelmor::test::encoded(big, "png");
  for (auto _ : state) benchmark::DoNotOptimize(zelmor::tryDecodeDesktopQr(file));
  state.counters["file_bytes"] = double(file.size());
}
BENCHMARK(BM_RefuseOversizedAtHeader)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Image plugins are found through the application object.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
