# The peers of script_docs_bench: python-docx extracting the same paragraphs, and a python3
# implementation of the word vocabulary's rule over the same words. Prints seconds, best of 3.
import os
import re
import sys
import time

import docx

folder = sys.argv[1]

WHITE = re.compile("[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+")
FOLD = {}
for chars, plain in (("àáâãäå", "a"), ("ç", "c"), ("èéêë", "e"), ("ìíîï", "i"), ("ñ", "n"), ("òóôõö", "o"), ("ùúûü", "u")):
    for c in chars:
        FOLD[c] = plain
UNITS = "zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen".split()
TENS = "twenty thirty forty fifty sixty seventy eighty ninety".split()
NUMBERS = {w: str(i) for i, w in enumerate(UNITS)}
for t, w in enumerate(TENS):
    NUMBERS[w] = str(20 + 10 * t)
    for u in range(1, 10):
        NUMBERS[w + UNITS[u]] = str(20 + 10 * t + u)
for w, v in (("cero", 0), ("uno", 1), ("una", 1), ("dos", 2), ("tres", 3), ("cuatro", 4), ("cinco", 5), ("seis", 6),
             ("siete", 7), ("ocho", 8), ("nueve", 9), ("diez", 10), ("once", 11), ("doce", 12), ("trece", 13),
             ("catorce", 14), ("quince", 15), ("dieciseis", 16), ("diecisiete", 17), ("dieciocho", 18),
             ("diecinueve", 19), ("veinte", 20), ("veintiuno", 21), ("veintiuna", 21), ("veintidos", 22),
             ("veintitres", 23), ("veinticuatro", 24), ("veinticinco", 25), ("veintiseis", 26), ("veintisiete", 27),
             ("veintiocho", 28), ("veintinueve", 29), ("treinta", 30), ("cuarenta", 40), ("cincuenta", 50),
             ("sesenta", 60), ("setenta", 70), ("ochenta", 80), ("noventa", 90)):
    NUMBERS[w] = str(v)


def key_char(c):
    c = c.lower()[:1]
    c = FOLD.get(c, c)
    return c if c.isascii() and c.isalnum() else ""


def tokenize_words(text):
    keys = []
    for piece in WHITE.split(text):
        k = "".join(key_char(c) for c in piece)
        if k:
            keys.append(NUMBERS.get(k, k))
    return keys


def best(f):
    times = []
    for _ in range(3):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


path = os.path.join(folder, "script200.docx")
n = [0]
def extract():
    n[0] = len([p.text for p in docx.Document(path).paragraphs])
t = best(extract)
print(f"python-docx paragraphs of script200.docx: {t:.3f} s ({n[0]} paragraphs)")

text = open(os.path.join(folder, "words.txt"), encoding="utf-8").read()
k = [0]
def words():
    k[0] = len(tokenize_words(text))
t = best(words)
print(f"python3 tokenize_words over 1,000,000 words: {t:.3f} s ({k[0]} keys)")
