// Layout of a trace-buffer file, shared by the writer and the reader.
//
// File: a 128-byte header, then slot_count slots of 448 bytes. All numbers
// are little-endian (the writer's native order on this platform).
//
// Header: 0 magic, 8 version, 12 header size, 16 slot size, 20 slot count,
// 24 level, 28 flags, 32 next sequence number (claimed atomically by
// writers), 40 creation time, 48 creator pid, the rest zero.
//
// Slot: 0 head tag, 8 id, 16 time, 24 pid, 28 tid, 32 argument count,
// 33 string mask, 34 text bytes used, 36 zero, 40 seven argument words
// (a string argument holds offset << 16 | length in the text area),
// 96 text area, 440 tail tag. A slot holding record number s is complete
// when both tags are s + 1; while a writer fills it the head tag is kBusy.
#pragma once

#include <cstdint>

#include "vorrik.h"

namespace vorrik_layout {

constexpr uint64_t kMagic = 0x00014b4952524f56ULL;  // "VORRIK", 1, 0
constexpr uint32_t kVersion = 1;
constexpr uint32_t kHeaderSize = 128;
constexpr uint32_t kSlotSize = 448;
constexpr uint32_t kMaxSlots = 1u << 20;
constexpr uint64_t kBusy = ~0ULL;

constexpr uint32_t kOffMagic = 0, kOffVersion = 8, kOffHeaderSize = 12, kOffSlotSize = 16, kOffCount = 20,
                   kOffLevel = 24, kOffFlags = 28, kOffNextSeq = 32, kOffCreated = 40, kOffCreator = 48;

constexpr uint32_t kSlotHead = 0, kSlotId = 8, kSlotTime = 16, kSlotPid = 24, kSlotTid = 28, kSlotNargs = 32,
                   kSlotMask = 33, kSlotTextLen = 34, kSlotArgs = 40, kSlotText = 96, kSlotTail = 440;
constexpr uint32_t kTextMax = kSlotTail - kSlotText;
static_assert(kTextMax == VORRIK_TEXT_MAX, "text area and its public bound differ");
static_assert(kSlotArgs + 8 * VORRIK_MAX_ARGS == kSlotText, "argument words overlap the text area");

inline uint64_t file_size(uint32_t count) { return kHeaderSize + (uint64_t)count * kSlotSize; }

}  // namespace vorrik_layout
