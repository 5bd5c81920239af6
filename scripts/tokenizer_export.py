"""Trains small SentencePiece Unigram models and writes them as Hugging Face tokenizer files.

Shared by the tokenizer reference generator and the masking model generators. The files are
written the way the Hugging Face converter writes a DeBERTa-v3 tokenizer: the Unigram vocabulary
with its scores, a normalizer sequence of Strip, Precompiled (SentencePiece's own character map)
and Replace, a Metaspace pre-tokenizer, control pieces as special added tokens and user-defined
symbols as plain added tokens that are not normalized.
"""
import base64
import io
import itertools
import json
import os

import sentencepiece as spm
from sentencepiece import sentencepiece_model_pb2 as model_pb2

SPECIAL_PIECES = {"pad": "[PAD]", "bos": "[CLS]", "eos": "[SEP]", "unk": "[UNK]"}

_SUBJECTS = ["The team", "My neighbour", "Our client", "The manager", "A friend of mine", "Everyone here",
             "The new intern", "Her brother", "The committee", "This customer"]
_VERBS = ["sent", "wrote", "forwarded", "shared", "reviewed", "signed", "printed", "approved", "checked",
          "answered"]
_OBJECTS = ["the report", "an invoice", "the contract", "a short note", "the meeting notes", "two letters",
            "the final draft", "a birthday card", "the budget", "three photos"]
_TAILS = ["yesterday.", "on Monday morning.", "before lunch!", "after the call, as promised.",
          "at 9:30 am sharp.", "in March 2024.", "without any delay?", "for the third time...",
          "late on Friday evening.", "with 12 pages attached."]
_MULTILINGUAL = [
    "Le café est délicieux, n'est-ce pas ? Déjà vu à Noël.",
    "Die Straße ist schön und grün; Grüße aus München.",
    "El niño comió piñata y jalapeños en España.",
    "Português: ação, coração, informação e não.",
    "東京は日本の首都です。京都も美しい町です。",
    "北京欢迎你，我们一起学习中文。",
    "한국어 문장도 조금 있습니다.",
    "Привет, как дела? Всё хорошо, спасибо.",
    "Γειά σου κόσμε, καλημέρα.",
    "Emoji time 😀 😂 👍 🎉 ❤️ 🙂",
    "Numbers: 0 1 2 3 4 5 6 7 8 9 10 42 100 2026 3.14 1,000,000",
    "Punctuation marks: ( ) [ ] { } \" ' ! ? ; : - _ / \\ @ # $ % & * + = < > | ~ ^",
]


def training_sentences():
    """A small deterministic corpus of English sentences and a few lines in other scripts."""
    sentences = []
    for i, (s, v, o, t) in enumerate(itertools.product(_SUBJECTS, _VERBS, _OBJECTS, _TAILS)):
        if i % 7 == 0:
            sentences.append(f"{s} {v} {o} {t}")
    sentences.extend(_MULTILINGUAL * 20)
    return sentences


def train(sentences, vocab_size, user_defined_symbols=(), byte_fallback=False):
    """Returns the serialized model proto of a Unigram model trained on the sentences."""
    model = io.BytesIO()
    spm.SentencePieceTrainer.train(
        sentence_iterator=iter(sentences),
        model_writer=model,
        model_type="unigram",
        vocab_size=vocab_size,
        hard_vocab_limit=False,
        character_coverage=1.0,
        pad_id=0, bos_id=1, eos_id=2, unk_id=3,
        pad_piece=SPECIAL_PIECES["pad"], bos_piece=SPECIAL_PIECES["bos"],
        eos_piece=SPECIAL_PIECES["eos"], unk_piece=SPECIAL_PIECES["unk"],
        user_defined_symbols=list(user_defined_symbols),
        byte_fallback=byte_fallback,
        num_threads=1,
        minloglevel=2,
    )
    return model.getvalue()


def _added_token(token_id, content, special):
    return {"id": token_id, "content": content, "single_word": False, "lstrip": False, "rstrip": False,
            "normalized": False, "special": special}


def tokenizer_json(model_proto, extra_added_tokens=()):
    """The tokenizer.json document for a serialized SentencePiece model proto.

    extra_added_tokens: (id, content) pairs added as special tokens after the vocabulary, as a
    GLiNER export adds its entity markers."""
    proto = model_pb2.ModelProto()
    proto.ParseFromString(model_proto)
    vocab = [[p.piece, p.score] for p in proto.pieces]
    unk_id = next(i for i, p in enumerate(proto.pieces) if p.type == model_pb2.ModelProto.SentencePiece.UNKNOWN)
    added = []
    for i, p in enumerate(proto.pieces):
        if p.type in (model_pb2.ModelProto.SentencePiece.CONTROL, model_pb2.ModelProto.SentencePiece.UNKNOWN):
            added.append(_added_token(i, p.piece, True))
        elif p.type == model_pb2.ModelProto.SentencePiece.USER_DEFINED:
            added.append(_added_token(i, p.piece, False))
    for token_id, content in extra_added_tokens:
        added.append(_added_token(token_id, content, True))
    charsmap = base64.b64encode(proto.normalizer_spec.precompiled_charsmap).decode("ascii")
    metaspace = {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": True}
    cls_id, sep_id = 1, 2
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "Strip", "strip_left": True, "strip_right": True},
            {"type": "Precompiled", "precompiled_charsmap": charsmap},
            {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "},
        ]},
        "pre_tokenizer": {"type": "Sequence", "pretokenizers": [metaspace]},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
            "special_tokens": {
                "[CLS]": {"id": "[CLS]", "ids": [cls_id], "tokens": ["[CLS]"]},
                "[SEP]": {"id": "[SEP]", "ids": [sep_id], "tokens": ["[SEP]"]},
            },
        },
        "decoder": metaspace,
        "model": {"type": "Unigram", "unk_id": unk_id, "vocab": vocab, "byte_fallback": proto.trainer_spec.byte_fallback},
    }


def tokenizer_config_json(added_tokens):
    """The tokenizer_config.json document that goes with tokenizer_json()."""
    return {
        "added_tokens_decoder": {str(t["id"]): {k: v for k, v in t.items() if k != "id"} for t in added_tokens},
        "bos_token": "[CLS]",
        "clean_up_tokenization_spaces": True,
        "cls_token": "[CLS]",
        "do_lower_case": False,
        "eos_token": "[SEP]",
        "mask_token": "[MASK]",
        # The converter writes this "no limit" value; it does not fit a 64-bit integer.
        "model_max_length": 1000000000000000019884624838656,
        "pad_token": "[PAD]",
        "sep_token": "[SEP]",
        "split_by_punct": False,
        "tokenizer_class": "DebertaV2Tokenizer",
        "unk_token": "[UNK]",
        "vocab_type": "spm",
    }


def write_tokenizer_files(model_proto, out_dir, extra_added_tokens=()):
    """Writes tokenizer.json and tokenizer_config.json into out_dir and returns the tokenizer document."""
    os.makedirs(out_dir, exist_ok=True)
    doc = tokenizer_json(model_proto, extra_added_tokens)
    with open(os.path.join(out_dir, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, indent=1)
    with open(os.path.join(out_dir, "tokenizer_config.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer_config_json(doc["added_tokens"]), f, ensure_ascii=False, indent=1)
    return doc


def model_inputs():
    """The six int64 inputs of the span model, as the masker feeds them."""
    from onnx import TensorProto, helper

    i64 = TensorProto.INT64
    return [
        helper.make_tensor_value_info("input_ids", i64, [1, "L"]),
        helper.make_tensor_value_info("attention_mask", i64, [1, "L"]),
        helper.make_tensor_value_info("words_mask", i64, [1, "L"]),
        helper.make_tensor_value_info("text_lengths", i64, [1, 1]),
        helper.make_tensor_value_info("span_idx", i64, [1, "S", 2]),
        helper.make_tensor_value_info("span_mask_int64", i64, [1, "S"]),
    ]
