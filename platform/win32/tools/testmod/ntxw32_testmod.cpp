// A shared object that the module tests load: one entry by name and one by
// ordinal, as the suite's stand-in libraries export them.
extern "C" int NtxTestModAnswer() { return 42; }
extern "C" int ntx_ordinal_5() { return 5; }
