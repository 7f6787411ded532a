"""Prints the benchmark figures of out/bench.json beside their baselines."""
import json
import sys

runs = {}
counters = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name", "median") != "median":
        continue
    name = b["run_name"]
    runs[name] = b["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
    counters[name] = b


def pair(label, measured, baseline, goal):
    if measured not in runs or baseline not in runs:
        return
    ratio = runs[measured] / runs[baseline]
    print(f"{label:<44} {runs[measured]*1e6:>12.2f} us {runs[baseline]*1e6:>12.2f} us {ratio:>7.2f}x  goal {goal}")


print(f"{'figure':<44} {'KoSound':>15} {'baseline':>15} {'ratio':>8}")
pair("update, recording device", "BM_KeepPlaying/recording", "BM_KeepPlayingBaseline/recording", "<= 1.3x")
pair("update while recording, recording device", "BM_KeepPlayingRecorded", "BM_KeepPlayingBaseline/recording", "-")
pair("update, OpenAL loopback device", "BM_KeepPlaying/openal", "BM_KeepPlayingBaseline/openal", "<= 1.3x")
pair("update, loopback in the recovering device", "BM_KeepPlaying/openal_module", "BM_KeepPlayingBaseline/openal_module",
     "<= 1.3x")
for n in (1, 16, 256):
    pair(f"one-time report, {n} busy voices", f"BM_SetOneTime/{n}", f"BM_SetOneTimeBaseline/{n}", "<= 1.3x")
pair("initialize the demo bank (OpenAL)", "BM_Initialize", "BM_InitializeBaseline", "<= 1.5x")
pair("render the demo flight, plug-in only", "BM_RenderDemoFlight/plugin_only", "BM_RenderBareVoices", "<= 1.1x")
pair("render the demo flight, with voice census", "BM_RenderDemoFlight/with_voice_census", "BM_RenderBareVoices", "-")
pair("render the demo flight, best resampler", "BM_RenderDemoFlight/with_voice_census", "BM_RenderDemoFlightLinear",
     "- (against Linear)")
for key, label in (("BM_RealTimeMixerPerVoice/best", "best resampler"), ("BM_RealTimeMixerPerVoice/linear", "Linear")):
    names = [n for n in counters if n == key or n.startswith(key + "/iterations")]
    if names:
        c = counters[names[0]]
        print(f"{'real-time mixer per voice, ' + label:<44} {c['cpu_percent_per_voice']:>11.3f} % of a core"
              f" ({c['voices']:.0f} voices)")
for n in (100, 65536):
    key = f"BM_SetEngineJet/{n}"
    if key in runs:
        print(f"{'jet request, history of ' + str(n):<44} {runs[key]*1e6:>12.3f} us")
for key in ("BM_KeepPlaying/recording", "BM_KeepPlaying/openal", "BM_KeepPlaying/openal_module"):
    if key in counters:
        print(f"{'allocations per update, ' + key.split('/')[1]:<44} {counters[key].get('allocs_per_update', 0):>12.0f}")
for key in ("BM_RenderDemoFlight/with_voice_census", "BM_RenderDemoFlight/plugin_only", "BM_RenderDemoFlightLinear",
            "BM_OutputStage"):
    if key in runs:
        seconds = counters[key].get("flight_seconds", 0)
        print(f"{'times real time, ' + key.split('/')[-1]:<44} {seconds / runs[key]:>12.0f}x  goal >= 100x")
for key, label in (("BM_ResidentGrowthModule", "the module, OpenAL device"),
                   ("BM_ResidentGrowthLoopback/mapped", "the loopback renderer"),
                   ("BM_ResidentGrowthLoopback/copied", "loopback, samples copied (no mapping)")):
    names = [n for n in counters if n == key or n.startswith(key + "/iterations")]
    if names:
        c = counters[names[0]]
        print(f"{'resident growth, ' + label:<44} {c['growth_MiB']:>9.1f} MiB for {c['samples_MiB']:.0f} MiB of samples"
              f" ({c['growth_over_samples']:.2f}x), peak {c['peak_above_MiB']:.1f} MiB above"
              f"  goal <= {c['goal_MiB']:.0f} MiB, peak <= 4 MiB")
