/* The public header, compiled as C99: every declaration must be plain C. */
#include "kosound/kosound.h"

typedef int32_t (*InitializeFunction)(void*);
typedef void (*EngineFunction)(int32_t, int32_t, double);

InitializeFunction kosoundInitializeFunction = KoSoundDllInitialize;
EngineFunction kosoundEngineFunction = KoSoundDllSetEngine;
