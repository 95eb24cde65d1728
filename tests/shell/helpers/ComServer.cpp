// A minimal component-object server for the registration tests: DllRegisterServer either
// succeeds, leaving a trace file named by the environment variable TAVOR_TEST_COM_TRACE, or
// answers E_FAIL. DllUnregisterServer does the same with the trace "unregistered".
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

static int32_t Answer(const char* trace) {
#if COMSERVER_SUCCEEDS
  if (const char* file = std::getenv("TAVOR_TEST_COM_TRACE")) {
    if (FILE* f = std::fopen(file, "ab")) {
      std::fputs(trace, f);
      std::fclose(f);
    }
  }
  return 0;  // S_OK
#else
  (void)trace;
  return static_cast<int32_t>(0x80004005u);  // E_FAIL
#endif
}

COMSERVER_EXPORT int32_t COMSERVER_CALL DllRegisterServer() { return Answer("registered\n"); }

COMSERVER_EXPORT int32_t COMSERVER_CALL DllUnregisterServer() { return Answer("unregistered\n"); }
