#!/usr/bin/env python3
"""Writes a masking model of the size and depth of a small DeBERTa-style GLiNER model, for benchmarks.

Usage: make_bench_masking_model.py OUT_DIR

OUT_DIR/gliner-bench/ receives model.onnx, tokenizer.json and tokenizer_config.json. The weights are
random: the model exists to measure what inference costs, not to find anything. Its shape follows a
GLiNER span model on a DeBERTa-v3-small encoder with 8-bit integer weights: a 128,100-row token
embedding of width 768, 6 transformer layers (12 heads, feed-forward width 3,072), a projection to
512, a bidirectional LSTM over the words, span and label feed-forward heads, and "logits" shaped
[1, words, max width, labels]. Linear layers are dynamically quantized (uint8 activations, int8
weights), as an exported int8 model runs them. It reads the same six int64 inputs as the real model.
"""
import os
import shutil
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tokenizer_export as export  # noqa: E402

VOCAB = 128_100
HIDDEN = 768
LAYERS = 6
HEADS = 12
FFN = 3072
HEAD_HIDDEN = 512


class Builder:
    def __init__(self, seed=0):
        self.rng = np.random.default_rng(seed)
        self.nodes = []
        self.inits = []
        self.count = 0

    def name(self, base):
        self.count += 1
        return f"{base}_{self.count}"

    def const(self, array, base="c"):
        n = self.name(base)
        self.inits.append(numpy_helper.from_array(np.asarray(array), n))
        return n

    def op(self, op_type, inputs, base=None, outputs=1, **attrs):
        outs = [self.name(base or op_type.lower()) for _ in range(outputs)]
        self.nodes.append(helper.make_node(op_type, inputs, outs, **attrs))
        return outs[0] if outputs == 1 else outs

    def linear(self, x, n_in, n_out):
        """Dynamically quantized x @ W + b for x of shape [rows, n_in]."""
        w = self.rng.integers(-127, 128, size=(n_in, n_out), dtype=np.int8)
        w_scale = np.float32(0.02 / 64)
        xq, x_scale, x_zp = self.op("DynamicQuantizeLinear", [x], "xq", outputs=3)
        acc = self.op("MatMulInteger", [xq, self.const(w, "w"), x_zp, self.const(np.int8(0), "wzp")], "acc")
        y = self.op("Cast", [acc], "accf", to=TensorProto.FLOAT)
        scale = self.op("Mul", [x_scale, self.const(w_scale, "ws")], "scale")
        y = self.op("Mul", [y, scale], "scaled")
        bias = self.rng.normal(0, 0.02, size=(n_out,)).astype(np.float32)
        return self.op("Add", [y, self.const(bias, "b")], "lin")

    def layer_norm(self, x, width):
        return self.op("LayerNormalization", [x, self.const(np.ones(width, np.float32), "g"),
                                              self.const(np.zeros(width, np.float32), "beta")], "ln", axis=-1)

    def gelu(self, x):
        inner = self.op("Div", [x, self.const(np.float32(np.sqrt(2.0)), "sqrt2")])
        erf = self.op("Erf", [inner])
        one_plus = self.op("Add", [erf, self.const(np.float32(1.0), "one")])
        half_x = self.op("Mul", [x, self.const(np.float32(0.5), "half")])
        return self.op("Mul", [half_x, one_plus], "gelu")

    def ffn(self, x, n_in, n_mid, n_out):
        return self.linear(self.gelu(self.linear(x, n_in, n_mid)), n_mid, n_out)


def build_model():
    b = Builder()
    inputs = export.model_inputs()
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, "n", "W", "C"])]
    axis0 = b.const(np.array([0], np.int64), "axis0")
    axis1 = b.const(np.array([1], np.int64), "axis1")
    zero = b.const(np.array(0, np.int64), "zero")
    one = b.const(np.array(1, np.int64), "one_i")

    ids = b.op("Squeeze", ["input_ids", axis0], "ids")
    # Token embedding: int8 rows, dequantized after the look-up.
    table = b.rng.integers(-127, 128, size=(VOCAB, HIDDEN), dtype=np.int8)
    rows = b.op("Gather", [b.const(table, "embedding"), ids], "rows")
    h = b.op("DequantizeLinear", [rows, b.const(np.float32(0.01), "es"), b.const(np.int8(0), "ezp")], "emb")
    h = b.layer_norm(h, HIDDEN)

    # Attention bias from the mask: 0 where attended, -10000 elsewhere.
    mask = b.op("Cast", [b.op("Squeeze", ["attention_mask", axis0])], to=TensorProto.FLOAT)
    bias = b.op("Mul", [b.op("Sub", [mask, b.const(np.float32(1.0), "one_f")]), b.const(np.float32(10000.0), "big")])
    head_dim = HIDDEN // HEADS
    split_shape = b.const(np.array([-1, HEADS, head_dim], np.int64), "split")
    merge_shape = b.const(np.array([-1, HIDDEN], np.int64), "merge")
    for _ in range(LAYERS):
        def heads(x):
            return b.op("Transpose", [b.op("Reshape", [x, split_shape])], perm=[1, 0, 2])  # [H, L, d]
        q, k, v = (heads(b.linear(h, HIDDEN, HIDDEN)) for _ in range(3))
        scores = b.op("MatMul", [q, b.op("Transpose", [k], perm=[0, 2, 1])])
        scores = b.op("Div", [scores, b.const(np.float32(np.sqrt(head_dim)), "sd")])
        scores = b.op("Add", [scores, bias])
        attn = b.op("Softmax", [scores], axis=-1)
        context = b.op("Transpose", [b.op("MatMul", [attn, v])], perm=[1, 0, 2])
        context = b.op("Reshape", [context, merge_shape])
        h = b.layer_norm(b.op("Add", [h, b.linear(context, HIDDEN, HIDDEN)]), HIDDEN)
        h = b.layer_norm(b.op("Add", [h, b.ffn(h, HIDDEN, FFN, HIDDEN)]), HIDDEN)
    h = b.linear(h, HIDDEN, HEAD_HIDDEN)  # [L, 512]

    # Word representations from each word's first token.
    wm = b.op("Squeeze", ["words_mask", axis0], "wm")
    n1 = b.op("Reshape", ["text_lengths", b.const(np.array([1], np.int64), "shape1")], "n1")
    n = b.op("Squeeze", [n1, axis0], "n")
    numbers = b.op("Range", [one, b.op("Add", [n, one]), one], "numbers")
    member = b.op("Cast", [b.op("Equal", [b.op("Unsqueeze", [numbers, axis1]), b.op("Unsqueeze", [wm, axis0])])],
                  to=TensorProto.FLOAT)
    words = b.op("MatMul", [member, h], "words")  # [n, 512]
    # Bidirectional LSTM over the words.
    half = HEAD_HIDDEN // 2
    lstm_w = b.rng.normal(0, 0.05, size=(2, 4 * half, HEAD_HIDDEN)).astype(np.float32)
    lstm_r = b.rng.normal(0, 0.05, size=(2, 4 * half, half)).astype(np.float32)
    lstm_b = np.zeros((2, 8 * half), np.float32)
    seq = b.op("Unsqueeze", [words, axis1])  # [n, 1, 512]
    y = b.op("LSTM", [seq, b.const(lstm_w, "lw"), b.const(lstm_r, "lr"), b.const(lstm_b, "lb")], "lstm",
             hidden_size=half, direction="bidirectional")  # [n, 2, 1, half]
    words = b.op("Reshape", [b.op("Transpose", [y], perm=[0, 2, 1, 3]), b.const(np.array([-1, HEAD_HIDDEN], np.int64))])

    # Label representations at the entity markers.
    ent = b.op("Squeeze", [b.op("NonZero", [b.op("Equal", [ids, b.const(np.array(128001, np.int64))])]), axis0])
    labels = b.ffn(b.op("Gather", [h, ent]), HEAD_HIDDEN, 4 * HEAD_HIDDEN, HEAD_HIDDEN)  # [C, 512]

    # Span representations from start and end words.
    spans = b.op("Squeeze", ["span_idx", axis0], "spans")
    last = b.op("Sub", [n, one])
    starts = b.op("Min", [b.op("Gather", [spans, zero], axis=1), last])
    ends = b.op("Min", [b.op("Gather", [spans, one], axis=1), last])
    pair = b.op("Concat", [b.op("Gather", [words, starts]), b.op("Gather", [words, ends])], axis=1)
    span_rep = b.ffn(pair, 2 * HEAD_HIDDEN, 4 * HEAD_HIDDEN, HEAD_HIDDEN)  # [S, 512]
    scores = b.op("MatMul", [span_rep, b.op("Transpose", [labels], perm=[1, 0])])  # [S, C]
    keep = b.op("Cast", [b.op("Unsqueeze", [b.op("Squeeze", ["span_mask_int64", axis0]), axis1])], to=TensorProto.BOOL)
    scores = b.op("Where", [keep, scores, b.const(np.float32(-1000.0))])
    s1 = b.op("Gather", [b.op("Shape", [spans]), axis0])
    c1 = b.op("Gather", [b.op("Shape", [scores]), axis1])
    w1 = b.op("Div", [s1, n1])
    shape = b.op("Concat", [b.const(np.array([1], np.int64)), n1, w1, c1], axis=0)
    b.nodes.append(helper.make_node("Reshape", [scores, shape], ["logits"]))

    graph = helper.make_graph(b.nodes, "masking_bench_model", inputs, outputs, b.inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    return model


def english_prose():
    """Plain English from the licence texts every Debian system carries, so that the benchmark's
    tokenizer has a vocabulary large enough to cut ordinary words into few pieces, as a real one does."""
    lines = []
    folder = "/usr/share/common-licenses"
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, encoding="utf-8", errors="ignore") as f:
                lines += [line.strip() for line in f if line.strip()]
    return lines


def main(out_dir):
    folder = os.path.join(out_dir, "gliner-bench")
    os.makedirs(folder, exist_ok=True)
    model_proto = export.train(export.training_sentences() + english_prose(), vocab_size=8000)
    export.write_tokenizer_files(model_proto, folder, [(128000, "[MASK]"), (128001, "<<ENT>>"), (128002, "<<SEP>>")])
    onnx.save(build_model(), os.path.join(folder, "model.onnx"))


if __name__ == "__main__":
    main(sys.argv[1])
