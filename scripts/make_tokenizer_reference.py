#!/usr/bin/env python3
"""Writes reference data for the tokenizer: small Unigram models trained with SentencePiece, written as
Hugging Face tokenizer files, and SentencePiece's own encodings of a varied set of texts.

Usage: make_tokenizer_reference.py OUT_DIR

OUT_DIR/<name>/ receives tokenizer.json, tokenizer_config.json and reference.json, a list of
{"text": ..., "ids": [...]} with SentencePiece's ids (no special tokens). <name> is "unigram" (no
byte fallback, unknown characters become the unknown piece) and "unigram-bytes" (byte fallback).

Entries that also carry "wordIds" are lines that SentencePiece cuts otherwise than its cuts of
their words one at a time ("wordIds", the words' ids concatenated): a word with two cuts of equal
score, whose tie the scores of the words before it break in the whole line.
"""
import json
import os
import random
import sys

import sentencepiece as spm

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tokenizer_export as export  # noqa: E402

TEXTS = [
    "Hello, world!",
    "The team sent the report yesterday.",
    "MiXeD CaSe: UPPER lower Title",
    "Café déjà vu, naïve résumé à Noël.",
    "Cafe\u0301 with a combining accent, and A\u030a too",
    "Ligatures and widths: \ufb01ne \ufb02ow ＦＵＬＬＷＩＤＴＨ ｶﾀｶﾅ \u2460 \u00bd",
    "東京は日本の首都です。",
    "北京欢迎你，我们一起学习中文。",
    "未知の漢字：鬱蒼とした森",
    "한국어 문장도 조금 있습니다.",
    "Привет, как дела? Ελληνικά עברית العربية",
    "Emoji 😀 😂👍 👍🏽 family 👨\u200d👩\u200d👧 flag 🇫🇷 heart ❤️",
    "Numbers 0123456789 3.14159 -42 1,000,000 +1 (555) 014-2368",
    "Dates 2024-03-15, 15/03/2024 and 9:30 am",
    "Tabs\tand\nnewlines\r\nand   runs   of      spaces",
    "   leading and trailing spaces   ",
    "\t\ttabs first",
    "no\u00a0break\u00a0spaces and an\u3000ideographic one",
    "zero\u200bwidth space",
    "Punctuation!!! ??? ... ;;; --- ((nested)) [brackets] {braces}",
    "Quotes: \u201cdouble\u201d \u2018single\u2019 \u00abguillemets\u00bb",
    "someone.else@example.com wrote to info@example.org",
    "https://example.com/path?query=1&x=y#frag",
    "a",
    "😀",
    "x",
    "",
    "   ",
    "Mixed 日本語 and English and 😀 and 42",
    "Straße Grüße aus München; el niño comió piñata",
    "ⅫⅣ ㍻ ㎞ ℡ ™ ﬀ",
]




def random_texts(count, seed=7):
    """Random strings over the corpus's characters plus a few it lacks: many near-ties for Viterbi."""
    alphabet = sorted(set("".join(export.training_sentences()))) + list("ÆØÅ漢字😀\u00a0\t\n")
    rng = random.Random(seed)
    return ["".join(rng.choice(alphabet) for _ in range(rng.randint(1, 40))) for _ in range(count)]


def tie_lines(processor, count, seed=11, tries=40000):
    """Lines of short words over a few letters whose ids differ from their words' ids one by one."""
    rng = random.Random(seed)
    found = []
    for _ in range(tries):
        words = ["".join(rng.choice("aeiostnrlmwhd") for _ in range(rng.randint(1, 8)))
                 for _ in range(rng.randint(2, 12))]
        line = " ".join(words)
        ids = processor.encode(line)
        word_ids = [i for w in words for i in processor.encode(w)]
        if ids != word_ids:
            found.append({"text": line, "ids": ids, "wordIds": word_ids})
            if len(found) == count:
                break
    return found


def write_reference(out_dir, name, byte_fallback):
    sentences = export.training_sentences()
    model_proto = export.train(sentences, vocab_size=600, byte_fallback=byte_fallback)
    folder = os.path.join(out_dir, name)
    export.write_tokenizer_files(model_proto, folder)
    processor = spm.SentencePieceProcessor(model_proto=model_proto)
    reference = [{"text": t, "ids": processor.encode(t)} for t in TEXTS + random_texts(300)]
    reference += tie_lines(processor, 40)
    with open(os.path.join(folder, "reference.json"), "w", encoding="utf-8") as f:
        json.dump(reference, f, ensure_ascii=False, indent=1)


def main(out_dir):
    write_reference(out_dir, "unigram", byte_fallback=False)
    write_reference(out_dir, "unigram-bytes", byte_fallback=True)


if __name__ == "__main__":
    main(sys.argv[1])
