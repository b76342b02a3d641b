"""n generators, each started and sent 1 once: a handler installed around
one perform that it resumes."""

import sys


def handled():
    value = yield
    return value


def run(n):
    acc = 0
    for _ in range(n):
        body = handled()
        next(body)
        try:
            body.send(1)
        except StopIteration as done:
            acc += done.value
    return acc


print(run(int(sys.argv[1])))
