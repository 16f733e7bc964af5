"""Writes a tiny offline transducer model in the layout the speech engine loads.

The encoder averages the 80 filter-bank features of each frame and shifts the
mean by +10, so silence (log of a tiny energy, about -15) gives a negative value
and a loud tone a positive one; the joiner turns a positive value into the token
"a" and a negative one into blank. Silence decodes to "", a tone to "aaa...".

usage: make_tiny_transducer.py <model folder>
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

C = 4  # encoder and decoder output dimension
V = 3  # <blk>, a, b


def save(graph, path, meta):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    for k, v in meta.items():
        entry = model.metadata_props.add()
        entry.key, entry.value = k, str(v)
    onnx.checker.check_model(model)
    onnx.save(model, path)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def encoder(path):
    w = np.zeros((1, C), dtype=np.float32)
    w[0, 0] = 1.0
    nodes = [
        helper.make_node("ReduceMean", ["x"], ["m"], axes=[2], keepdims=1),
        helper.make_node("Add", ["m", "shift"], ["s"]),
        helper.make_node("MatMul", ["s", "w"], ["encoder_out"]),
        helper.make_node("Identity", ["x_lens"], ["encoder_out_lens"]),
    ]
    graph = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", 80]),
         helper.make_tensor_value_info("x_lens", TensorProto.INT64, ["N"])],
        [helper.make_tensor_value_info("encoder_out", TensorProto.FLOAT, ["N", "T", C]),
         helper.make_tensor_value_info("encoder_out_lens", TensorProto.INT64, ["N"])],
        [const("shift", np.array([10.0], dtype=np.float32)), const("w", w)])
    save(graph, path, {"model_type": "zipformer2", "feature_normalize_type": ""})


def decoder(path):
    nodes = [
        helper.make_node("Cast", ["y"], ["yf"], to=TensorProto.FLOAT),
        helper.make_node("MatMul", ["yf", "w"], ["decoder_out"]),
    ]
    graph = helper.make_graph(
        nodes, "decoder",
        [helper.make_tensor_value_info("y", TensorProto.INT64, ["N", 2])],
        [helper.make_tensor_value_info("decoder_out", TensorProto.FLOAT, ["N", C])],
        [const("w", np.zeros((2, C), dtype=np.float32))])
    save(graph, path, {"vocab_size": V, "context_size": 2})


def joiner(path):
    w = np.zeros((C, V), dtype=np.float32)
    w[0, 1] = 1.0
    nodes = [
        helper.make_node("Add", ["encoder_out", "decoder_out"], ["sum"]),
        helper.make_node("MatMul", ["sum", "w"], ["mm"]),
        helper.make_node("Add", ["mm", "bias"], ["logit"]),
    ]
    graph = helper.make_graph(
        nodes, "joiner",
        [helper.make_tensor_value_info("encoder_out", TensorProto.FLOAT, ["N", C]),
         helper.make_tensor_value_info("decoder_out", TensorProto.FLOAT, ["N", C])],
        [helper.make_tensor_value_info("logit", TensorProto.FLOAT, ["N", V])],
        [const("w", w), const("bias", np.array([0.0, 0.0, -100.0], dtype=np.float32))])
    save(graph, path, {})


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    # Written under temporary names and renamed, so a folder never holds a partial model.
    parts = [("encoder-epoch-99-avg-1.int8.onnx", encoder), ("decoder-epoch-99-avg-1.int8.onnx", decoder),
             ("joiner-epoch-99-avg-1.int8.onnx", joiner)]
    for name, build in parts:
        build(os.path.join(out, name + ".tmp"))
        os.replace(os.path.join(out, name + ".tmp"), os.path.join(out, name))
    with open(os.path.join(out, "tokens.txt.tmp"), "w") as f:
        f.write("<blk> 0\na 1\nb 2\n")
    os.replace(os.path.join(out, "tokens.txt.tmp"), os.path.join(out, "tokens.txt"))


if __name__ == "__main__":
    main()
