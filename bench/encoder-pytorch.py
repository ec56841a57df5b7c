#!/usr/bin/env python3
"""PyTorch's CPU runtime on the encoder shape bench_Encoder measures.

Builds a BERT encoder of the given shape with random weights from torch.nn
(embeddings and layer norm, then post-norm layers with exact GELU, as the
transformers library computes a BERT model), runs it on batches of random
ids with the full attention mask, and prints "tokens/s <rate>" and
"cpu_tokens/s <rate per second of the process's CPU time>", then
"blas <library> <kernel>" (from threadpoolctl, python3-threadpoolctl) and
"allocator <name>". bench_Encoder runs it beside its own measurement when
Debian's python3-torch is installed.

It runs PyTorch as a user tuning it would: OpenBLAS picks the processor's
own kernel (OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE, which this project's CI
machines set, are removed before torch loads), jemalloc replaces glibc's
malloc when libjemalloc2 is installed (the script starts itself again with
it preloaded), set as PyTorch's CPU tuning guide sets it: freed pages are
kept, not handed back to the system (MALLOC_CONF, unless one is given);
OpenMP's idle threads sleep instead of spinning (OMP_WAIT_POLICY=PASSIVE),
and the passes run under torch.inference_mode(). Each pass allocates
tens of megabytes of fresh activations per layer (the 8 x 12 x 256 x 256
attention scores alone are 25 MB); an allocator that returns them to the
system between operations, as glibc's malloc and jemalloc's default decay
do, makes every operation fault its output's pages in again, which on a
loaded machine slowed the pass up to twenty-fold.

usage: encoder-pytorch.py --threads N [--blas-threads M] [--sequences 8]
       [--length 256] [--repeats 1] [--layers 12] [--hidden 384]
       [--heads 12] [--intermediate 1536] [--vocabulary 250037]
"""
import argparse
import math
import os
import sys
import time


def option(argv, name, default):
    """The value of --name in argv, read before argparse runs."""
    for i, arg in enumerate(argv):
        if arg == name and i + 1 < len(argv):
            return argv[i + 1]
        if arg.startswith(name + "="):
            return arg.split("=", 1)[1]
    return default


# Debian's torch does its matrix products in OpenBLAS, which reads its thread
# count once, on load. Left to itself OpenBLAS starts a pool thread per
# processor beside torch's own threads, and the small products of attention
# slow down twenty-fold; on a loaded machine even as many OpenBLAS threads
# as torch threads can lose to one (--blas-threads, default: --threads).
os.environ["OPENBLAS_NUM_THREADS"] = option(sys.argv, "--blas-threads", option(sys.argv, "--threads", "1"))
os.environ["OMP_WAIT_POLICY"] = "PASSIVE"
for forced in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
    os.environ.pop(forced, None)

JEMALLOC = "/usr/lib/x86_64-linux-gnu/libjemalloc.so.2"
if os.path.exists(JEMALLOC) and JEMALLOC not in os.environ.get("LD_PRELOAD", ""):
    # The allocator must be in place before the interpreter's first malloc.
    os.environ["LD_PRELOAD"] = ":".join(filter(None, [JEMALLOC, os.environ.get("LD_PRELOAD")]))
    os.environ.setdefault("MALLOC_CONF", "oversize_threshold:1,background_thread:true,metadata_thp:auto,"
                                         "dirty_decay_ms:-1,muzzy_decay_ms:-1")
    os.execv(sys.executable, [sys.executable] + sys.argv)

import torch  # noqa: E402  (after the environment OpenBLAS and OpenMP read)


class Layer(torch.nn.Module):
    """One post-norm BERT layer, written as the transformers library's BertLayer
    computes it: fused query/key/value projection, matmul-softmax-matmul
    attention, exact GELU. On Debian's torch (1.13, without
    scaled_dot_product_attention) this ran faster than
    torch.nn.TransformerEncoderLayer's fused path (its batched products scale
    poorly across threads) and than baddbmm over keys copied contiguous (the
    copies of permuted views cost more than they save)."""

    def __init__(self, hidden, heads, intermediate):
        super().__init__()
        self.heads = heads
        self.qkv = torch.nn.Linear(hidden, 3 * hidden)
        self.output = torch.nn.Linear(hidden, hidden)
        self.attention_norm = torch.nn.LayerNorm(hidden, eps=1e-12)
        self.up = torch.nn.Linear(hidden, intermediate)
        self.down = torch.nn.Linear(intermediate, hidden)
        self.output_norm = torch.nn.LayerNorm(hidden, eps=1e-12)

    def forward(self, x, bias):
        batch, length, hidden = x.shape
        q, k, v = self.qkv(x).view(batch, length, 3, self.heads, hidden // self.heads).permute(2, 0, 3, 1, 4)
        scores = torch.matmul(q, k.transpose(-1, -2)) / math.sqrt(hidden // self.heads) + bias
        context = torch.matmul(torch.softmax(scores, -1), v).transpose(1, 2).reshape(batch, length, hidden)
        x = self.attention_norm(x + self.output(context))
        return self.output_norm(x + self.down(torch.nn.functional.gelu(self.up(x))))


class Encoder(torch.nn.Module):
    def __init__(self, vocabulary, positions, hidden, heads, intermediate, layers):
        super().__init__()
        self.words = torch.nn.Embedding(vocabulary, hidden)
        self.positions = torch.nn.Embedding(positions, hidden)
        self.types = torch.nn.Embedding(2, hidden)
        self.norm = torch.nn.LayerNorm(hidden, eps=1e-12)
        self.layers = torch.nn.ModuleList(Layer(hidden, heads, intermediate) for _ in range(layers))

    def forward(self, ids, mask):
        positions = torch.arange(ids.shape[1]).unsqueeze(0)
        hidden = self.norm(self.words(ids) + self.positions(positions) + self.types(torch.zeros_like(ids)))
        # Keys the mask drops get -infinity before the softmax, as in BERT.
        bias = torch.zeros(mask.shape, dtype=hidden.dtype).masked_fill(~mask, float("-inf"))[:, None, None, :]
        for layer in self.layers:
            hidden = layer(hidden, bias)
        return hidden


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--threads", type=int, required=True)
    parser.add_argument("--blas-threads", type=int)
    parser.add_argument("--sequences", type=int, default=8)
    parser.add_argument("--length", type=int, default=256)
    parser.add_argument("--repeats", type=int, default=1)
    parser.add_argument("--layers", type=int, default=12)
    parser.add_argument("--hidden", type=int, default=384)
    parser.add_argument("--heads", type=int, default=12)
    parser.add_argument("--intermediate", type=int, default=1536)
    parser.add_argument("--vocabulary", type=int, default=250037)
    args = parser.parse_args()

    torch.set_num_threads(args.threads)
    torch.manual_seed(0)
    model = Encoder(args.vocabulary, 512, args.hidden, args.heads, args.intermediate, args.layers).eval()
    ids = torch.randint(0, args.vocabulary, (args.sequences, args.length))
    mask = torch.ones(args.sequences, args.length, dtype=torch.bool)  # every position attended
    with torch.inference_mode():
        model(ids, mask)  # warm-up: first-call allocations and kernel selection
        start, cpu_start = time.perf_counter(), time.process_time()
        for _ in range(args.repeats):
            model(ids, mask)
        seconds, cpu_seconds = time.perf_counter() - start, time.process_time() - cpu_start
    tokens = args.sequences * args.length * args.repeats
    print(f"tokens/s {tokens / seconds:.1f}")
    print(f"cpu_tokens/s {tokens / cpu_seconds:.1f}")
    print(f"blas {blas_kernel()}")
    jemalloc = JEMALLOC in os.environ.get("LD_PRELOAD", "")
    print(f"allocator {'jemalloc ' + os.environ.get('MALLOC_CONF', '') if jemalloc else 'glibc'}", flush=True)


def blas_kernel():
    """The BLAS library torch loaded and the kernel it chose, as threadpoolctl reports them."""
    try:
        from threadpoolctl import threadpool_info
    except ImportError:
        return "unknown (python3-threadpoolctl is not installed)"
    for pool in threadpool_info():
        if pool.get("user_api") == "blas":
            return f"{pool.get('internal_api')} {pool.get('architecture', 'unknown')}"
    return "none found"


if __name__ == "__main__":
    main()
