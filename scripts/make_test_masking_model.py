#!/usr/bin/env python3
"""Writes small masking models with the signature of the GLiNER span model, for the tests.

Usage: make_test_masking_model.py OUT_DIR

Each model folder under OUT_DIR holds model.onnx, tokenizer.json and tokenizer_config.json. The
tokenizer is a small SentencePiece Unigram model in which every entity value and every label head
word below is a user-defined symbol, so that each is one token. The model reads the six int64
inputs of the real model (input_ids, attention_mask, words_mask, text_lengths, span_idx,
span_mask_int64) and writes "logits" shaped [1, words, max width, labels]: a span scores +8 for a
label when every word of the span holds an entity token of that label's kind (words are numbered by
words_mask, so words without tokens keep their places) (the kind is found
from the first token after the label's entity marker), and -8 otherwise.

Folders:
  gliner-test             marks e-mail addresses, phone numbers, IP addresses and person names
  gliner-test-email-only  marks e-mail addresses only
  gliner-test-short       as gliner-test, but "logits" holds only the first half of the scores
  gliner-test-fails-on-3  as gliner-test, but running it on a window of exactly 3 words fails
"""
import os
import shutil
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tokenizer_export as export  # noqa: E402

CLS_ID, SEP_ID, ENT_ID, ENT_SEP_ID = 1, 2, 128001, 128002
KINDS = ["email", "phone", "ip", "person"]
# Label head words: the first token of a label names its kind ("email address" -> email).
LABEL_HEADS = {"email": "email", "phone": "phone", "ip": "ip", "person": "person"}
ENTITIES = {
    "email": ["jordan.reyes@example.com", "tova.quill@example.com", "ops@example.org"],
    "phone": ["415-555-0136", "555-014-2368", "(555)", "014-2368"],
    "ip": ["192.168.1.24", "10.0.0.12"],
    "person": ["Tova", "Quill", "Jordan", "Reyes", "Mila"],
}


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def build_model(vocab_size, token_kinds, label_kinds, variant):
    """token_kinds / label_kinds: float32 [vocab_size, len(KINDS)] tables of 0 and 1."""
    inputs = export.model_inputs()
    short = variant == "short"
    out_shape = ["F"] if short else [1, "n", "W", "C"]
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, out_shape)]
    inits = [
        const("token_kinds", token_kinds.astype(np.float32)),
        const("label_kinds", label_kinds.astype(np.float32)),
        const("axis0", np.array([0], dtype=np.int64)),
        const("axis1", np.array([1], dtype=np.int64)),
        const("zero_i", np.array(0, dtype=np.int64)),
        const("one_i", np.array(1, dtype=np.int64)),
        const("one_1", np.array([1], dtype=np.int64)),
        const("zero_1", np.array([0], dtype=np.int64)),
        const("sep_id", np.array(SEP_ID, dtype=np.int64)),
        const("ent_id", np.array(ENT_ID, dtype=np.int64)),
        const("last_id", np.array(vocab_size - 1, dtype=np.int64)),
        const("high", np.array(8.0, dtype=np.float32)),
        const("low", np.array(-8.0, dtype=np.float32)),
        const("one_f", np.array(1.0, dtype=np.float32)),
    ]
    N = helper.make_node
    nodes = [
        N("Squeeze", ["input_ids", "axis0"], ["ids"]),
        N("Squeeze", ["words_mask", "axis0"], ["wm"]),
        N("Reshape", ["text_lengths", "one_1"], ["n1"]),             # [1]
        N("Squeeze", ["n1", "axis0"], ["n"]),                         # scalar
        # Word number of every token (1-based; 0 before the text), the separator excluded: the
        # words_mask value of the nearest first token at or before it (words without tokens have none).
        N("Greater", ["wm", "zero_i"], ["is_first_b"]),
        N("Cast", ["is_first_b"], ["is_first"], to=TensorProto.INT64),
        N("CumSum", ["is_first", "zero_i"], ["first_rank"]),
        N("NonZero", ["is_first_b"], ["first_pos_2d"]),
        N("Squeeze", ["first_pos_2d", "axis0"], ["first_pos"]),
        N("Gather", ["wm", "first_pos"], ["first_numbers"]),
        N("Concat", ["zero_1", "first_numbers"], ["numbers_by_rank"], axis=0),
        N("Gather", ["numbers_by_rank", "first_rank"], ["word_of"]),
        N("Equal", ["ids", "sep_id"], ["is_sep"]),
        N("Not", ["is_sep"], ["not_sep_b"]),
        N("Cast", ["not_sep_b"], ["not_sep"], to=TensorProto.FLOAT),
        N("Add", ["n", "one_i"], ["n_plus_1"]),
        N("Range", ["one_i", "n_plus_1", "one_i"], ["word_numbers"]),  # [n]
        N("Unsqueeze", ["word_numbers", "axis1"], ["word_col"]),      # [n, 1]
        N("Unsqueeze", ["word_of", "axis0"], ["word_row"]),           # [1, L]
        N("Equal", ["word_col", "word_row"], ["membership_b"]),
        N("Cast", ["membership_b"], ["membership_raw"], to=TensorProto.FLOAT),
        N("Mul", ["membership_raw", "not_sep"], ["membership"]),      # [n, L]
        # Kinds of every token and so of every word.
        N("Min", ["ids", "last_id"], ["ids_clamped"]),
        N("Gather", ["token_kinds", "ids_clamped"], ["token_marks"]),  # [L, K]
        N("MatMul", ["membership", "token_marks"], ["word_counts"]),  # [n, K]
        N("Min", ["word_counts", "one_f"], ["word_marks"]),
        # Kind of every label: the token after each entity marker.
        N("Equal", ["ids", "ent_id"], ["is_ent"]),
        N("NonZero", ["is_ent"], ["ent_pos_2d"]),                     # [1, C]
        N("Squeeze", ["ent_pos_2d", "axis0"], ["ent_pos"]),
        N("Add", ["ent_pos", "one_i"], ["head_pos"]),
        N("Gather", ["ids_clamped", "head_pos"], ["head_ids"]),       # [C]
        N("Gather", ["label_kinds", "head_ids"], ["head_kinds"]),     # [C, K]
        N("Transpose", ["head_kinds"], ["head_kinds_t"], perm=[1, 0]),
        N("MatMul", ["word_marks", "head_kinds_t"], ["word_label"]),  # [n, C]
        # Marked words per span from cumulative sums.
        N("Shape", ["word_label"], ["wl_shape"]),
        N("Gather", ["wl_shape", "one_1"], ["c1"]),                   # [1] = C
        N("Concat", ["one_1", "c1"], ["zero_row_shape"], axis=0),
        N("ConstantOfShape", ["zero_row_shape"], ["zero_row"], value=helper.make_tensor("v", TensorProto.FLOAT, [1], [0.0])),
        N("Concat", ["zero_row", "word_label"], ["padded"], axis=0),  # [n+1, C]
        N("CumSum", ["padded", "zero_i"], ["cum"]),
        N("Squeeze", ["span_idx", "axis0"], ["spans"]),               # [S, 2]
        N("Gather", ["spans", "zero_i"], ["starts"], axis=1),         # [S]
        N("Gather", ["spans", "one_i"], ["ends"], axis=1),
        N("Sub", ["n", "one_i"], ["last_word"]),
        N("Min", ["starts", "last_word"], ["starts_c"]),
        N("Min", ["ends", "last_word"], ["ends_c"]),
        N("Add", ["ends_c", "one_i"], ["ends_next"]),
        N("Gather", ["cum", "ends_next"], ["cum_end"]),               # [S, C]
        N("Gather", ["cum", "starts_c"], ["cum_start"]),
        N("Sub", ["cum_end", "cum_start"], ["marked"]),
        N("Sub", ["ends_c", "starts_c"], ["width_minus_1"]),
        N("Add", ["width_minus_1", "one_i"], ["width_i"]),
        N("Cast", ["width_i"], ["width_f"], to=TensorProto.FLOAT),
        N("Unsqueeze", ["width_f", "axis1"], ["width"]),              # [S, 1]
        N("Equal", ["marked", "width"], ["all_marked"]),
        N("Where", ["all_marked", "high", "low"], ["raw_scores"]),
        N("Squeeze", ["span_mask_int64", "axis0"], ["span_mask"]),
        N("Cast", ["span_mask"], ["span_mask_b"], to=TensorProto.BOOL),
        N("Unsqueeze", ["span_mask_b", "axis1"], ["span_mask_col"]),
        N("Where", ["span_mask_col", "raw_scores", "low"], ["scores"]),  # [S, C]
    ]
    final = "scores"
    if variant == "fails-on-3":
        # An index far out of range when the window holds exactly three words: the run fails.
        inits += [const("three", np.array(3, dtype=np.int64)), const("huge", np.array(1000000000, dtype=np.int64)),
                  const("probe_table", np.array([0.0], dtype=np.float32))]
        nodes += [
            N("Equal", ["n", "three"], ["is_three"]),
            N("Where", ["is_three", "huge", "zero_i"], ["bad_index"]),
            N("Gather", ["probe_table", "bad_index"], ["zero_or_fail"]),
            N("Add", ["scores", "zero_or_fail"], ["scores_checked"]),
        ]
        final = "scores_checked"
    # Layout [1, n, W, C], W = spans / words.
    nodes += [
        N("Shape", ["spans"], ["spans_shape"]),
        N("Gather", ["spans_shape", "axis0"], ["s1"]),
        N("Div", ["s1", "n1"], ["w1"]),
        N("Concat", ["one_1", "n1", "w1", "c1"], ["out_shape"], axis=0),
    ]
    if short:
        nodes += [
            N("Reshape", [final, "minus1_1"], ["flat"]),
            N("Shape", ["flat"], ["flat_len"]),
            N("Div", ["flat_len", "two_1"], ["half_len"]),
            N("Slice", ["flat", "axis0", "half_len"], ["logits"]),
        ]
        inits += [const("two_1", np.array([2], dtype=np.int64)), const("minus1_1", np.array([-1], dtype=np.int64))]
    else:
        nodes.append(N("Reshape", [final, "out_shape"], ["logits"]))
    graph = helper.make_graph(nodes, "masking_test_model", inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def main(out_dir):
    symbols = [s for kind in KINDS for s in ENTITIES[kind]] + list(LABEL_HEADS.values())
    sentences = export.training_sentences()
    model_proto = export.train(sentences, vocab_size=600, user_defined_symbols=symbols)
    extra = [(128000, "[MASK]"), (ENT_ID, "<<ENT>>"), (ENT_SEP_ID, "<<SEP>>")]
    staging = os.path.join(out_dir, ".tokenizer")
    doc = export.write_tokenizer_files(model_proto, staging, extra)
    vocab = [p for p, _ in doc["model"]["vocab"]]
    ids = {p: i for i, p in enumerate(vocab)}
    token_kinds = np.zeros((len(vocab), len(KINDS)), dtype=np.float32)
    label_kinds = np.zeros((len(vocab), len(KINDS)), dtype=np.float32)
    for k, kind in enumerate(KINDS):
        label_kinds[ids[LABEL_HEADS[kind]], k] = 1.0
        for entity in ENTITIES[kind]:
            token_kinds[ids[entity], k] = 1.0

    email_only = token_kinds.copy()
    email_only[:, 1:] = 0.0
    variants = {
        "gliner-test": (token_kinds, "plain"),
        "gliner-test-email-only": (email_only, "plain"),
        "gliner-test-short": (token_kinds, "short"),
        "gliner-test-fails-on-3": (token_kinds, "fails-on-3"),
    }
    for name, (kinds, variant) in variants.items():
        folder = os.path.join(out_dir, name)
        os.makedirs(folder, exist_ok=True)
        onnx.save(build_model(len(vocab), kinds, label_kinds, variant), os.path.join(folder, "model.onnx"))
        for f in ("tokenizer.json", "tokenizer_config.json"):
            shutil.copyfile(os.path.join(staging, f), os.path.join(folder, f))
    shutil.rmtree(staging)


if __name__ == "__main__":
    main(sys.argv[1])
