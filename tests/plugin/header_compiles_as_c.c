/* The public header, compiled as C99: every declaration must be plain C. */
#include "kosound/kosound.h"

typedef int32_t (*InitializeFunction)(void*);
typedef void (*EngineFunction)(int32_t, int32_t, double);

InitializeFunction kosoundInitializeFunction = KoSoundDllInitialize;
EngineFunction kosoundEngineFunction = KoSoundDllSetEngine;

/* The named values are plain C constants. */
enum KoSoundEngineType kosoundEngine = KOSOUND_ENGINE_PROPELLER;
int kosoundIds[3] = {KOSOUND_ALARM_GEAR_HORN, KOSOUND_ONE_TIME_BLAST_5, KOSOUND_ENGINE_SHIP};
