"""The exceptions and warnings of korvane.

Every error of the engine carries the result code, the engine's text for it, and what lies
beneath it (the account service's failure, the price server's refusal), so a caller can tell a
wrong password (13) from an unreachable service (60) without parsing a message.
"""


class KorvaneError(Exception):
    """An engine call failed: ``code`` is the result code, ``text`` its text, ``cause`` what lies beneath."""

    def __init__(self, code: int, text: str, cause: str = "") -> None:
        self.code = code
        self.text = text
        self.cause = cause
        message = f"{text} ({code})" if code else text
        super().__init__(f"{message}: {cause}" if cause else message)

    def __reduce__(self):
        return (type(self), (self.code, self.text, self.cause))


class LogonError(KorvaneError):
    """The account list or the logon failed (13: wrong user or password, 60: the service was unreachable, ...)."""


class SubscribeError(KorvaneError):
    """A subscription or unsubscription was refused (9: no such contract, ...)."""


class EngineClosedError(KorvaneError):
    """The engine has been closed."""


class CallbackWarning(RuntimeWarning):
    """An on_price or on_event callback raised; the stream went on."""
