#pragma once
// The ring tone: four high-low double beeps and a second of quiet, as 16-bit
// mono PCM at 22,050 samples per second, and its WAV file bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace sending {

inline constexpr std::uint32_t RING_SAMPLE_RATE = 22050;
inline constexpr std::size_t RING_SAMPLE_COUNT = 50274;
inline constexpr std::size_t RING_WAV_SIZE = 44 + 2 * RING_SAMPLE_COUNT;  // 100,592

// One segment of n samples at f Hz (0: silence), faded in and out over 5 ms.
std::vector<std::int16_t> ring_segment(std::size_t n, float f);

// The whole sequence of samples.
std::vector<std::int16_t> ring_samples();

// The RIFF/WAVE file: the 44-byte header and the samples, little-endian.
std::string ring_wav_bytes();

}  // namespace sending
