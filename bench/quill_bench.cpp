// Our block decoder and compressor against zlib and libdeflate, on one corpus cut into
// 65,536-byte pieces. Every coder works piece by piece, as a package stores them: the
// reference coders produce one raw deflate stream with fixed codes per piece.
//
//   quill_bench [--benchmark_min_time=0.1] [--benchmark_filter=Decode]
//
// Rates are bytes of the original data per second; `compressed` is the total size of the
// pieces' coded data and `ratio` compressed / original. A piece that does not shrink is
// stored, as our package writer and zlib both do: it counts at its own size and "decodes"
// as a copy.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "format/codec.hpp"
#include "quillpack/compressor.hpp"

namespace quill::bench {
namespace {

// A view into Corpus::bytes that owns nothing. Its size is kMaxPieceSize, except for a last piece
// that may be shorter.
struct Piece {
  const uint8_t* data;
  size_t size;
};

// One piece as the engine would keep it. Either bits is above zero and bytes start with the code,
// or bits is 0 and bytes start with the piece itself.
struct Coded {
  uint32_t bits = 0;           // the bit count of the block header; 0 for a stored piece
  std::vector<uint8_t> bytes;  // in a 65,537-byte buffer, as the engine holds it
};

// Coded size of a piece: its code, or the piece itself when the code is not smaller.
size_t StoredOrCoded(uint32_t bits, size_t size) { return std::min<size_t>((size_t{bits} + 7) / 8, size); }

// The pieces point into bytes, so bytes must not be resized or reassigned once the pieces are
// built.
struct Corpus {
  std::vector<uint8_t> bytes;
  std::vector<Piece> pieces;
};

const Corpus& TheCorpus() {
  // A function-local static is built on first use only. main calls TheCorpus first inside its try
  // block, so a corpus that cannot be gathered is reported there.
  static const Corpus corpus = [] {
    Corpus c;
    c.bytes = LoadCorpus(QUILL_BENCH_CORPUS);
    // With 65,536-byte pieces, the 25,165,824-byte corpus splits into 384 whole pieces.
    for (size_t offset = 0; offset < c.bytes.size(); offset += kMaxPieceSize)
      c.pieces.push_back({c.bytes.data() + offset, std::min<size_t>(kMaxPieceSize, c.bytes.size() - offset)});
    return c;
  }();
  return corpus;
}

// --- zlib ----------------------------------------------------------------------------------

class ZlibDeflater {
 public:
  // Window bits of -15 give a raw deflate stream with a 32 KiB window and no zlib header or
  // trailer, matching what a package piece holds.
  ZlibDeflater(int level, int strategy) {
    if (deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
  }
  ~ZlibDeflater() { deflateEnd(&stream_); }

  // Sizing out to deflateBound lets one Z_FINISH call always end the stream. deflateReset reuses
  // the state for each piece, and total_out counts from that reset.
  size_t Compress(const Piece& piece, std::vector<uint8_t>& out) {
    out.resize(deflateBound(&stream_, piece.size));
    deflateReset(&stream_);
    stream_.next_in = const_cast<Bytef*>(piece.data);
    stream_.avail_in = static_cast<uInt>(piece.size);
    stream_.next_out = out.data();
    stream_.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(stream_.total_out);
    return out.size();
  }

 private:
  z_stream stream_{};
};

class ZlibInflater {
 public:
  ZlibInflater() {
    // -15 reads the raw streams made by ZlibDeflater.
    if (inflateInit2(&stream_, -15) != Z_OK) throw std::runtime_error("inflateInit2");
  }
  ~ZlibInflater() { inflateEnd(&stream_); }

  // The capacity must hold the whole piece. Anything short of Z_STREAM_END in this single call,
  // including output that does not fit, throws.
  size_t Decompress(const std::vector<uint8_t>& in, uint8_t* out, size_t capacity) {
    inflateReset(&stream_);
    stream_.next_in = const_cast<Bytef*>(in.data());
    stream_.avail_in = static_cast<uInt>(in.size());
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(capacity);
    if (inflate(&stream_, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("inflate");
    return stream_.total_out;
  }

 private:
  z_stream stream_{};
};

// --- the coded corpus, made once per run -----------------------------------------------------

const std::vector<Coded>& OursAt(int level) {
  // There is one slot per level from 0 to kMaxLevel. A level's coded corpus is made on its first
  // request and reused by every later benchmark at that level.
  static std::vector<Coded> by_level[kMaxLevel + 1];
  std::vector<Coded>& coded = by_level[level];
  if (coded.empty()) {
    Compressor compressor(level);
    std::vector<uint8_t> payload;
    for (const Piece& piece : TheCorpus().pieces) {
      Coded c;
      c.bits = compressor.Compress(piece.data, piece.size, payload);
      // Every entry gets a full kBlockBufferSize buffer with zeros after its content, whichever
      // branch fills it.
      c.bytes.assign(kBlockBufferSize, 0);
      // The code is kept only when its whole bytes are fewer than the piece's. For example, 40,001
      // bits round up to 5,001 bytes. A code as large as the piece is stored instead.
      if (StoredOrCoded(c.bits, piece.size) < piece.size) {
        std::memcpy(c.bytes.data(), payload.data(), payload.size());
      } else {
        c.bits = 0;
        std::memcpy(c.bytes.data(), piece.data, piece.size);
      }
      coded.push_back(std::move(c));
    }
  }
  return coded;
}

const std::vector<std::vector<uint8_t>>& ZlibFixedStreams() {
  static const std::vector<std::vector<uint8_t>> streams = [] {
    std::vector<std::vector<uint8_t>> all;
    // Level 9 with Z_FIXED gives the reference one stream per piece using only fixed Huffman
    // codes.
    ZlibDeflater deflater(9, Z_FIXED);
    for (const Piece& piece : TheCorpus().pieces) {
      all.emplace_back();
      deflater.Compress(piece, all.back());
    }
    return all;
  }();
  return streams;
}

// Bytes processed are iterations times the original size, so every coder's rate is in original
// bytes per second. For example, 12 MiB coded from 24 MiB gives a ratio of 0.5.
void ReportSizes(benchmark::State& state, size_t compressed) {
  const size_t original = TheCorpus().bytes.size();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * original));
  state.counters["compressed"] = static_cast<double>(compressed);
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(original);
}

// The exception carries the coder's name to main's handler.
void Check(bool good, const char* what) {
  if (!good) throw std::runtime_error(std::string(what) + " did not reproduce the corpus");
}

// --- decoding --------------------------------------------------------------------------------

void BM_Decode_Ours(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const std::vector<Coded>& coded = OursAt(level);
  const Corpus& corpus = TheCorpus();
  const tsmufflz codec;
  std::vector<uint8_t> out(kBlockBufferSize);
  // Stored pieces are copied. For coded ones, count goes in as the header's bit count, and the
  // check below needs it to come back as the piece's byte count. A failed decode returns 0.
  const auto decode = [&](size_t k) -> uint32_t {
    const Coded& c = coded[k];
    if (c.bits == 0) {
      std::memcpy(out.data(), c.bytes.data(), corpus.pieces[k].size);
      return static_cast<uint32_t>(corpus.pieces[k].size);
    }
    uint32_t count = c.bits;
    return codec.Decompress(c.bytes.data(), out.data(), count) ? count : 0;
  };
  size_t compressed = 0;
  // Before timing, each piece is decoded once and compared with the original, and the coded sizes
  // are summed the way StoredOrCoded counts them.
  for (size_t k = 0; k < coded.size(); ++k) {
    const uint32_t count = decode(k);
    Check(count == corpus.pieces[k].size && std::memcmp(out.data(), corpus.pieces[k].data, count) == 0, "tsmufflz");
    compressed += coded[k].bits == 0 ? corpus.pieces[k].size : (coded[k].bits + 7) / 8;
  }
  // Each iteration decodes the whole corpus. DoNotOptimize keeps each result, and ClobberMemory
  // keeps the writes to out from being dropped.
  for (auto _ : state) {
    for (size_t k = 0; k < coded.size(); ++k) benchmark::DoNotOptimize(decode(k));
    benchmark::ClobberMemory();
  }
  ReportSizes(state, compressed);
}

void BM_Decode_ZlibInflate(benchmark::State& state) {
  const auto& streams = ZlibFixedStreams();
  const Corpus& corpus = TheCorpus();
  ZlibInflater inflater;
  // kMaxPieceSize is enough for any piece, since no piece is longer.
  std::vector<uint8_t> out(kMaxPieceSize);
  for (size_t k = 0; k < streams.size(); ++k) {
    const size_t count = inflater.Decompress(streams[k], out.data(), out.size());
    Check(count == corpus.pieces[k].size && std::memcmp(out.data(), corpus.pieces[k].data, count) == 0, "inflate");
  }
  size_t compressed = 0;
  for (const auto& s : streams) compressed += s.size();
  for (auto _ : state) {
    // Results are not checked inside the timed loop, because every stream was verified once above.
    for (const auto& s : streams) benchmark::DoNotOptimize(inflater.Decompress(s, out.data(), out.size()));
    benchmark::ClobberMemory();
  }
  ReportSizes(state, compressed);
}

void BM_Decode_Libdeflate(benchmark::State& state) {
  const auto& streams = ZlibFixedStreams();
  const Corpus& corpus = TheCorpus();
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decompressor(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  std::vector<uint8_t> out(kMaxPieceSize);
  size_t count = 0;
  for (size_t k = 0; k < streams.size(); ++k) {
    const auto result = libdeflate_deflate_decompress(decompressor.get(), streams[k].data(), streams[k].size(),
                                                      out.data(), out.size(), &count);
    Check(result == LIBDEFLATE_SUCCESS && count == corpus.pieces[k].size &&
              std::memcmp(out.data(), corpus.pieces[k].data, count) == 0,
          "libdeflate");
  }
  size_t compressed = 0;
  for (const auto& s : streams) compressed += s.size();
  for (auto _ : state) {
    // The same check as in BM_Decode_ZlibInflate is done once above, so this loop only times
    // decoding.
    for (const auto& s : streams) {
      libdeflate_deflate_decompress(decompressor.get(), s.data(), s.size(), out.data(), out.size(), &count);
      benchmark::DoNotOptimize(count);
    }
    benchmark::ClobberMemory();
  }
  ReportSizes(state, compressed);
}

// --- compressing -----------------------------------------------------------------------------

void BM_Compress_Ours(benchmark::State& state) {
  Compressor compressor(static_cast<int>(state.range(0)));
  std::vector<uint8_t> payload;
  size_t compressed = 0;
  for (auto _ : state) {
    // Reset on every iteration, so the reported size is one pass over the corpus, not a sum over
    // iterations.
    compressed = 0;
    for (const Piece& piece : TheCorpus().pieces)
      compressed += StoredOrCoded(compressor.Compress(piece.data, piece.size, payload), piece.size);
  }
  ReportSizes(state, compressed);
}

void BM_Compress_Zlib(benchmark::State& state, int level, int strategy) {
  ZlibDeflater deflater(level, strategy);
  std::vector<uint8_t> out;
  size_t compressed = 0;
  for (auto _ : state) {
    compressed = 0;
    for (const Piece& piece : TheCorpus().pieces) compressed += deflater.Compress(piece, out);
  }
  ReportSizes(state, compressed);
}

// Decoding is measured at levels 1, 6 and 9 and compressing at every level from kMinLevel to
// kMaxLevel. Each zlib capture fixes a level and a strategy.
BENCHMARK(BM_Decode_Ours)->ArgName("level")->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_ZlibInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_Libdeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress_Ours)->ArgName("level")->DenseRange(kMinLevel, kMaxLevel)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress_Zlib, level9_fixed, 9, Z_FIXED)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress_Zlib, level6_fixed, 6, Z_FIXED)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress_Zlib, level6_default, 6, Z_DEFAULT_STRATEGY)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress_Zlib, level1_default, 1, Z_DEFAULT_STRATEGY)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quill::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    // Loading the corpus before the benchmarks run prints its size once and reports a failed
    // gathering as an error with exit code 1.
    const auto& corpus = quill::bench::TheCorpus();
    std::printf("corpus: %zu bytes in %zu pieces (%s)\n", corpus.bytes.size(), corpus.pieces.size(), QUILL_BENCH_CORPUS);
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quill_bench: %s\n", error.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
