"""Verifiable receipts for agent tool calls, key identities and an audit log."""

from ._tovrin import *  # noqa: F401,F403
# The "as" form is what makes type checkers take over the extension's names.
from ._tovrin import __all__ as __all__, __version__ as __version__  # noqa: F401
