"""n yields of one generator, each answered by send with the yielded number
plus one: a perform resumed by its handler."""

import sys


def body(n):
    acc = 0
    for _ in range(n):
        acc = yield acc
    return acc


def run(n):
    steps = body(n)
    try:
        value = next(steps)
        while True:
            value = steps.send(value + 1)
    except StopIteration as done:
        return done.value


print(run(int(sys.argv[1])))
