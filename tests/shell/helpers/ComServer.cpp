// A minimal component-object server for the registration tests: DllRegisterServer either
// succeeds, leaving a trace file named by the environment variable TAVOR_TEST_COM_TRACE, or
// answers E_FAIL.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#define COMSERVER_EXPORT extern "C" __declspec(dllexport)
#define COMSERVER_CALL __stdcall
#else
#define COMSERVER_EXPORT extern "C" __attribute__((visibility("default")))
#define COMSERVER_CALL
#endif

COMSERVER_EXPORT int32_t COMSERVER_CALL DllRegisterServer() {
#if COMSERVER_SUCCEEDS
  if (const char* trace = std::getenv("TAVOR_TEST_COM_TRACE")) {
    if (FILE* f = std::fopen(trace, "ab")) {
      std::fputs("registered\n", f);
      std::fclose(f);
    }
  }
  return 0;  // S_OK
#else
  return static_cast<int32_t>(0x80004005u);  // E_FAIL
#endif
}
