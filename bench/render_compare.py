#!/usr/bin/env python3
"""Renders songs to WAV files with modplay and with two other module players at equal settings (44100 Hz,
16-bit stereo, no interpolation) and compares the CPU time (user + system) each one spends, measured in
one run, each render pinned to one core, the median of several runs per song.

Run it through render_compare.sh, which installs the other players first.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def renderers(build: Path, out: Path):
    """Each renderer's command line for one song. Equal work: 44100 Hz, 16-bit stereo, the sample at the
    integer position (modplay mixes that way always), one pass through the song."""
    modplay = build / "tools" / "modplay"
    return {
        "modplay": lambda song: [str(modplay), "-w", str(out / "modplay.wav"), str(song)],
        "xmp": lambda song: ["xmp", "-q", "-i", "nearest", "-f", "44100", "-o", str(out / "xmp.wav"), str(song)],
        "openmpt123": lambda song: ["openmpt123", "-q", "--batch", "--no-float", "--filter", "1", "--samplerate",
                                    "44100", "--channels", "2", "--force", "-o", str(out / "openmpt123.wav"),
                                    str(song)],
    }


def cpu_seconds(cmd, core, output):
    """Runs one render and returns its CPU time (user + system of the process and its threads), or None
    when it fails. The previous run's file is removed first, so that no render pays for throwing away the
    one before (truncating a file of tens of megabytes costs as much as a fair part of writing it)."""
    try:
        output.unlink()
    except FileNotFoundError:
        pass
    if core is not None:
        cmd = ["taskset", "-c", str(core)] + cmd
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        return None
    return usage.ru_utime + usage.ru_stime


def corpus_of(build: Path):
    """The corpus folder the build was configured with."""
    try:
        for line in (build / "CMakeCache.txt").read_text().splitlines():
            if line.startswith("SELK_CORPUS_DIR:"):
                return line.split("=", 1)[1]
    except OSError:
        pass
    return str(ROOT.parent / "shared" / "corpus")


def wav_seconds(path: Path):
    try:
        size = path.stat().st_size
    except OSError:
        return 0.0
    return max(size - 44, 0) / (44100 * 4)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=str(ROOT / "build"), help="the build tree holding tools/modplay")
    ap.add_argument("--corpus", default=os.environ.get("SELK_CORPUS"),
                    help="the module corpus (default: $SELK_CORPUS, else the build's SELK_CORPUS_DIR)")
    ap.add_argument("--runs", type=int, default=5, help="renders per song and player; the median counts")
    ap.add_argument("--core", type=int, default=os.cpu_count() - 1, help="the core every render is pinned to")
    ap.add_argument("--out", default=tempfile.gettempdir(),
                    help="where the WAV files go, the same place for every player (default: the system's "
                    "temporary folder; /dev/shm keeps them in memory, where writing costs more CPU time)")
    ap.add_argument("songs", nargs="*", help="songs to render (default: every song under the corpus's good/)")
    args = ap.parse_args()

    build = Path(args.build)
    if not (build / "tools" / "modplay").exists():
        sys.exit(f"no {build}/tools/modplay: build the project first")
    for tool in ("xmp", "openmpt123", "taskset"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run bench/render_compare.sh, which installs it")
    corpus = Path(args.corpus or corpus_of(build))
    songs = [Path(s) for s in args.songs] or sorted(p for p in (corpus / "good").glob("*/*") if p.is_file())
    if not songs:
        sys.exit(f"no songs under {corpus}/good")
    out = Path(args.out) / f"selk-render-compare-{os.getpid()}"
    out.mkdir(parents=True, exist_ok=True)
    players = renderers(build, out)
    names = list(players)

    print(f"{len(songs)} songs, {args.runs} runs each, pinned to core {args.core}, WAV files in {out}")
    print(f"{'song':40} {'length s':>9} " + " ".join(f"{n + ' s':>13}" for n in names) +
          f" {'xmp/ours':>9} {'mpt/ours':>9} {'best/ours':>9}")
    totals = {n: 0.0 for n in names}
    music = 0.0
    counted = 0
    skipped = []
    started = time.time()
    for song in songs:
        times = {n: [] for n in names}
        length = 0.0
        failed = set()
        # Round-robin over the players so that a change in the machine's load hits them alike.
        for _ in range(args.runs):
            for n in names:
                if n in failed:
                    continue
                t = cpu_seconds(players[n](song), args.core, out / f"{n}.wav")
                if t is None:
                    failed.add(n)
                else:
                    times[n].append(t)
            length = wav_seconds(out / "modplay.wav") if "modplay" not in failed else 0.0
        if failed:
            skipped.append((song.name, ", ".join(sorted(failed))))
            continue
        med = {n: statistics.median(times[n]) for n in names}
        for n in names:
            totals[n] += med[n]
        music += length
        counted += 1
        ours = med["modplay"]
        best = min(med["xmp"], med["openmpt123"])
        print(f"{song.name[:40]:40} {length:9.1f} " + " ".join(f"{med[n]:13.4f}" for n in names) +
              f" {med['xmp'] / ours:9.2f} {med['openmpt123'] / ours:9.2f} {best / ours:9.2f}")
    shutil.rmtree(out, ignore_errors=True)

    for name, who in skipped:
        print(f"{name[:40]:40} not counted: {who} could not render it")
    if not counted:
        sys.exit("no song rendered by every player")
    ours = totals["modplay"]
    best_name = min(("xmp", "openmpt123"), key=lambda n: totals[n])
    print()
    print(f"total CPU time over {counted} songs ({music:.0f} s of music): " +
          ", ".join(f"{n} {totals[n]:.3f} s" for n in names))
    print(f"xmp / modplay: {totals['xmp'] / ours:.2f}   openmpt123 / modplay: {totals['openmpt123'] / ours:.2f}")
    print(f"faster peer ({best_name}) / modplay: {totals[best_name] / ours:.2f}")
    print(f"modplay: {counted / ours:.1f} songs per CPU second, {music / ours:.0f} x real time")
    print(f"(measured in {time.time() - started:.0f} s)")


if __name__ == "__main__":
    main()
