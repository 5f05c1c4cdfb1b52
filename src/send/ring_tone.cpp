/*
 * Builds the ring sound as 16-bit PCM and wraps it in a WAV file. ring_segment makes one enveloped
 * two-harmonic tone or a run of silence, ring_samples strings segments into the fixed beep
 * pattern, and ring_wav_bytes writes the 44-byte RIFF header and then each sample little-endian.
 */
#include "send/ring_tone.h"

#include <algorithm>
#include <cmath>

namespace sending {
namespace {

constexpr float TWO_PI = 6.2831855f;
// Five milliseconds at 22,050 samples per second: the envelope rises from 0 at a segment's ends to
// 1 after this many samples.
constexpr float FADE_SAMPLES = 110.25f;

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

std::vector<std::int16_t> ring_segment(std::size_t n, float f) {
  std::vector<std::int16_t> out(n, 0);
  if (f == 0.0f) return out;
  for (std::size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(RING_SAMPLE_RATE);
    // Distance to the nearer end, so both ends fade; with n = 2646, the sample at i = 55 gets 55 /
    // 110.25, about half amplitude.
    const float edge = static_cast<float>(std::min(i, n - i));
    const float envelope = std::min(edge / FADE_SAMPLES, 1.0f);
    const float x = t * f;
    const float fundamental = 0.8f * std::sin(x * TWO_PI);
    const float third = 0.2f * std::sin(x * 3.0f * TWO_PI);
    // Fundamental plus third harmonic peak at 1.0, so the 0.9 factor keeps the loudest sample near
    // 29,490 rather than full scale.
    const float value = (fundamental + third) * envelope * 0.9f;
    const float scaled = std::clamp(value * 32767.0f, -32768.0f, 32767.0f);
    out[i] = static_cast<std::int16_t>(scaled);  // truncates toward zero
  }
  return out;
}

std::vector<std::int16_t> ring_samples() {
  // At 22,050 Hz these are 0.12 s beeps, 0.04 s gaps and one second of quiet; four rounds of 7,056
  // samples plus 22,050 give RING_SAMPLE_COUNT, 50,274.
  constexpr std::size_t TONE = 2646, GAP = 882, QUIET = 22050;
  std::vector<std::int16_t> all;
  all.reserve(RING_SAMPLE_COUNT);
  auto append = [&](std::size_t n, float f) {
    auto seg = ring_segment(n, f);
    all.insert(all.end(), seg.begin(), seg.end());
  };
  for (int beep = 0; beep < 4; ++beep) {
    append(TONE, 1320.0f);
    append(GAP, 0.0f);
    append(TONE, 990.0f);
    append(GAP, 0.0f);
  }
  append(QUIET, 0.0f);
  return all;
}

std::string ring_wav_bytes() {
  const std::vector<std::int16_t> samples = ring_samples();
  // 50,274 samples give 100,548 data bytes; the RIFF size written below adds the 36 header bytes
  // that follow it, giving 100,584.
  const auto data_size = static_cast<std::uint32_t>(2 * samples.size());
  std::string out;
  out.reserve(44 + data_size);
  out += "RIFF";
  put32(out, data_size + 36);
  out += "WAVE";
  out += "fmt ";
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, RING_SAMPLE_RATE);
  put32(out, RING_SAMPLE_RATE * 2);
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, data_size);
  // The cast keeps the two's-complement bits, so negative samples are written correctly as
  // little-endian pairs.
  for (std::int16_t s : samples) put16(out, static_cast<std::uint16_t>(s));
  return out;
}

}  // namespace sending
