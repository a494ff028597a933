"""Nested values for the tests of the nesting bound."""

# The deepest params that read back nested in a bilateral receipt (bilateral,
# agent receipt, action above them) or an audit line (line, receipt, action):
# the JSON text reader takes 127 levels.
BOUND = 124


def nested_lists(depth, leaf=None):
    value = leaf
    for _ in range(depth):
        value = [value]
    return value


def nested_dicts(depth, leaf=1):
    value = leaf
    for _ in range(depth):
        value = {"k": value}
    return value
