#!/usr/bin/env python3
"""Times SentencePiece beside our tokenizer on the same vocabulary and the same words.

Usage: tokenizer_speed_reference.py MASKING_BENCH BENCH_TOKENIZER_FOLDER [ROUNDS]

MASKING_BENCH is the Release MaskingBench executable, BENCH_TOKENIZER_FOLDER the benchmark model's
folder (<build>/generated/bench-models/gliner-bench). The script has it write the 128,000-piece
tokenizer and the benchmark's words, turns each tokenizer.json (that one and the benchmark model's)
into a SentencePiece model with the same pieces, scores, character map and special pieces, and
checks that both give the same ids for every word. Then, in alternating rounds, it runs the
benchmark's TokenizeSixFields* and LoadTokenizer* and times SentencePiece's load of each model
file and its encoding of the words, and prints the medians and the ratios (SentencePiece's time
over ours: above 1 means we are faster).

SentencePiece encodes the words in one list call (on one thread) holding the words many times
over, so that Python's cost per call is spread over thousands of words; its load is timed from the
model file, as ours is from the tokenizer files.
"""
import base64
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import sentencepiece as spm
from sentencepiece import sentencepiece_model_pb2 as model_pb2

Piece = model_pb2.ModelProto.SentencePiece


def sentencepiece_model(folder):
    """The serialized model proto for the tokenizer files in `folder`."""
    with open(os.path.join(folder, "tokenizer.json"), encoding="utf-8") as f:
        data = json.load(f)
    model = data["model"]
    added = {t["id"]: t for t in data.get("added_tokens", [])}
    charsmap = next(n["precompiled_charsmap"] for n in data["normalizer"]["normalizers"] if n["type"] == "Precompiled")
    proto = model_pb2.ModelProto()
    proto.trainer_spec.model_type = model_pb2.TrainerSpec.UNIGRAM
    proto.trainer_spec.unk_id = model["unk_id"]
    proto.trainer_spec.byte_fallback = bool(model.get("byte_fallback"))
    proto.normalizer_spec.name = "nmt_nfkc"
    proto.normalizer_spec.precompiled_charsmap = base64.b64decode(charsmap)
    proto.normalizer_spec.add_dummy_prefix = True
    proto.normalizer_spec.remove_extra_whitespaces = True
    proto.normalizer_spec.escape_whitespaces = True
    for i, (text, score) in enumerate(model["vocab"]):
        p = proto.pieces.add()
        p.piece, p.score = text, score
        if i == model["unk_id"]:
            p.type = Piece.UNKNOWN
        elif i in added:
            p.type = Piece.CONTROL if added[i]["special"] else Piece.USER_DEFINED
        elif proto.trainer_spec.byte_fallback and len(text) == 6 and text.startswith("<0x") and text.endswith(">"):
            p.type = Piece.BYTE
    return proto.SerializeToString()


def bench_counters(bench, pattern):
    """name -> {counter: value}: the medians of three runs of the benchmarks matching `pattern`."""
    out = subprocess.run([bench, f"--benchmark_filter={pattern}", "--benchmark_format=json", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"], check=True, capture_output=True, text=True).stdout
    return {b["run_name"].split("/")[0]: b for b in json.loads(out)["benchmarks"] if b.get("aggregate_name") == "median"}


def ours_ids(bench, folder, words_file):
    out = subprocess.run([bench, f"--encode-words={folder}", words_file], check=True, capture_output=True, text=True).stdout
    return [[int(i) for i in line.split()] for line in out.splitlines()]


def median_of(runs, measure):
    return statistics.median(measure() for _ in range(runs))


def main(bench, small, rounds):
    work = tempfile.mkdtemp(prefix="tokenizer-speed-")
    try:
        compare(bench, small, rounds, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def compare(bench, small, rounds, work):
    large = os.path.join(work, "large")
    words_file = os.path.join(work, "words.txt")
    subprocess.run([bench, f"--write-large-tokenizer={large}", f"--write-words={words_file}"], check=True)
    with open(words_file, encoding="utf-8") as f:
        words = f.read().split("\n")[:-1]
    folders = {"small": small, "large": large}
    processors, model_files = {}, {}
    for name, folder in folders.items():
        model_files[name] = os.path.join(work, f"{name}.model")
        with open(model_files[name], "wb") as f:
            f.write(sentencepiece_model(folder))
        processors[name] = spm.SentencePieceProcessor(model_file=model_files[name])
        reference = processors[name].encode(words, out_type=int, num_threads=1)
        ours = ours_ids(bench, folder, words_file)
        mismatches = [w for w, a, b in zip(words, reference, ours) if a != b]
        print(f"{name}: {len(processors[name])} pieces, {len(words)} words, ids "
              f"{'identical' if not mismatches and len(ours) == len(words) else 'DIFFER: ' + repr(mismatches[:5])}")

    repeat = 200
    batch = words * repeat

    def encode_ns(name):
        start = time.perf_counter()
        processors[name].encode(batch, out_type=int, num_threads=1)
        return (time.perf_counter() - start) / len(batch) * 1e9

    def floor_ns():
        # The binding's own cost per item: a list of empty texts of the same length.
        empty = [""] * len(batch)
        start = time.perf_counter()
        processors["small"].encode(empty, out_type=int, num_threads=1)
        return (time.perf_counter() - start) / len(batch) * 1e9

    def load_ms(name):
        start = time.perf_counter()
        spm.SentencePieceProcessor(model_file=model_files[name])
        return (time.perf_counter() - start) * 1e3

    figures = {k: [] for k in ("ours_small", "sp_small", "ours_large", "sp_large", "ours_load", "sp_load",
                               "ours_load_small", "sp_load_small", "sp_floor")}
    for _ in range(rounds):
        b = bench_counters(bench, "TokenizeSixFields|LoadTokenizer")
        for name, key in (("small", "TokenizeSixFields"), ("large", "TokenizeSixFields128k")):
            figures[f"ours_{name}"].append(b[key]["cpu_time"] * 1e3 / b[key]["words"])  # us -> ns per word
            figures[f"sp_{name}"].append(median_of(5, lambda: encode_ns(name)))
        figures["ours_load"].append(b["LoadTokenizer128k"]["load_ms"])
        figures["sp_load"].append(median_of(5, lambda: load_ms("large")))
        figures["ours_load_small"].append(b["LoadTokenizer"]["load_ms"])
        figures["sp_load_small"].append(median_of(5, lambda: load_ms("small")))
        figures["sp_floor"].append(median_of(5, floor_ns))
    m = {k: statistics.median(v) for k, v in figures.items()}
    print(f"encode per word, bench vocabulary: ours {m['ours_small']:.0f} ns, sentencepiece {m['sp_small']:.0f} ns, "
          f"throughput ratio {m['sp_small'] / m['ours_small']:.2f}x")
    print(f"encode per word, 128k vocabulary:  ours {m['ours_large']:.0f} ns, sentencepiece {m['sp_large']:.0f} ns, "
          f"throughput ratio {m['sp_large'] / m['ours_large']:.2f}x")
    print(f"sentencepiece's cost per list item for an empty text: {m['sp_floor']:.0f} ns")
    print(f"load, bench vocabulary:            ours {m['ours_load_small']:.1f} ms, sentencepiece {m['sp_load_small']:.1f} ms, "
          f"speed ratio {m['sp_load_small'] / m['ours_load_small']:.2f}x")
    print(f"load at 128k pieces:               ours {m['ours_load']:.1f} ms, sentencepiece {m['sp_load']:.1f} ms, "
          f"speed ratio {m['sp_load'] / m['ours_load']:.2f}x")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 5)
