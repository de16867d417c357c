// A loadable library that is not a module: it lacks both entry points.
#if defined(_WIN32)
#define NOT_A_MODULE_EXPORT __declspec(dllexport)
#else
#define NOT_A_MODULE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" NOT_A_MODULE_EXPORT int notAModule(void);
extern "C" NOT_A_MODULE_EXPORT int notAModule(void) { return 42; }
