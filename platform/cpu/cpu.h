// The processor: the CPUID instruction and the processor-feature question Windows answers with
// IsProcessorFeaturePresent. This is the one CPUID wrapper of the program; every probe that
// needs a CPUID leaf calls it (or takes a function of the same shape, so tests can feed fixed
// registers). No state; any thread.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

struct CpuidRegisters {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};

// CPUID of `leaf` (and `subleaf` in ECX). A leaf above the highest the processor offers gives
// what the processor gives for it; a processor without the instruction gives all zero.
CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf = 0);

// The shape of Cpuid, for probes that take an injected source.
using CpuidFunction = std::function<CpuidRegisters(uint32_t leaf)>;

// Feature numbers of IsProcessorFeaturePresent that this platform answers.
inline constexpr uint32_t PF_VIRT_FIRMWARE_ENABLED = 21;

// PF_VIRT_FIRMWARE_ENABLED: hardware virtualisation is usable, i.e. the firmware left VMX or SVM
// switched on. The kernel removes the "vmx"/"svm" flag from /proc/cpuinfo when the firmware
// locked the feature off, so the flag's presence is the answer. Other numbers: false.
bool IsProcessorFeaturePresent(uint32_t feature);

}  // namespace platform
