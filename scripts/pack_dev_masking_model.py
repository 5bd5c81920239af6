#!/usr/bin/env python3
"""Packs the development masking model that non-release builds pin.

Usage: pack_dev_masking_model.py OUT_DIR

Writes the generated test models (make_test_masking_model.py) under OUT_DIR/models and packs
"gliner-test" (it marks e-mail addresses, phone numbers, IP addresses and the person names of its
list) into OUT_DIR/gliner-dev.tar.gz: model.onnx, tokenizer.json and tokenizer_config.json at the
top of a gzip-compressed tar, with fixed times and owners. Prints "archive=", "archive_sha256=" and
"weights_sha256=" lines for the build to pin.
"""
import gzip
import hashlib
import io
import os
import subprocess
import sys
import tarfile

FILES = ["model.onnx", "tokenizer.json", "tokenizer_config.json"]


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def main(out_dir):
    here = os.path.dirname(os.path.abspath(__file__))
    models = os.path.join(out_dir, "models")
    os.makedirs(models, exist_ok=True)
    subprocess.run([sys.executable, os.path.join(here, "make_test_masking_model.py"), models], check=True,
                   stdout=subprocess.DEVNULL)
    folder = os.path.join(models, "gliner-test")
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for name in FILES:
            info = tar.gettarinfo(os.path.join(folder, name), arcname=name)
            info.mtime = 0
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            info.mode = 0o644
            with open(os.path.join(folder, name), "rb") as f:
                tar.addfile(info, f)
    archive = os.path.join(out_dir, "gliner-dev.tar.gz")
    with open(archive, "wb") as out:
        with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=0) as gz:
            gz.write(raw.getvalue())
    print("archive=" + archive)
    print("archive_sha256=" + sha256(archive))
    print("weights_sha256=" + sha256(os.path.join(folder, "model.onnx")))


if __name__ == "__main__":
    main(sys.argv[1])
