/*
 * Declares the fuzz entry shared by the libFuzzer driver and the tests.
 */
#pragma once
#include <cstddef>
#include <cstdint>

void RpcFuzzOne(const uint8_t* data, size_t size);
