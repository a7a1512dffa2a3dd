// A module for the loader's tests (loadable_module_test.cpp): one exported
// function with a known answer.
extern "C" KELBO_MODULE_EXPORT int kelbo_test_module_answer() { return 42; }
