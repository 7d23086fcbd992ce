// SPDX-License-Identifier: Apache-2.0
// A library that nothing loads but the shared-library fault scenario, so
// that each of its loads is a whole load by the dynamic loader.

extern "C" __attribute__((visibility("default"))) int velmo_fault_plugin_answer(void)
{
    return 42;
}
