"""Verifiable receipts for agent tool calls, key identities and an audit log."""

from ._tovrin import *  # noqa: F401,F403
from ._tovrin import __all__, __version__  # noqa: F401
