# Writes the script-document benchmarks' inputs into the folder given: "script200.docx", a
# 200-page script made with python-docx, and "words.txt", 1,000,000 words of mixed text.
import os
import random
import sys

import docx
from docx.enum.text import WD_BREAK

out = sys.argv[1]
rng = random.Random(29)
VOCAB = ("the harbour boats come in at dawn and nets are mended by hand while Señora Núñez remembers "
         "el barco y la red están en el puerto twenty-one DIECISÉIS once 1,000 — don't İstanbul Straße").split()

d = docx.Document()
for page in range(200):
    d.add_heading(f"Scene {page + 1}", level=1 if page % 10 == 0 else 2)
    for _ in range(22):
        d.add_paragraph(" ".join(rng.choice(VOCAB) for _ in range(14)) + ".")
    d.paragraphs[-1].runs[-1].add_break(WD_BREAK.PAGE)
d.save(os.path.join(out, "script200.docx"))

with open(os.path.join(out, "words.txt"), "w", encoding="utf-8") as f:
    seps = [" ", " ", " ", "\n", "\u00a0", "  "]
    f.write("".join(rng.choice(VOCAB) + rng.choice(seps) for _ in range(1_000_000)))
