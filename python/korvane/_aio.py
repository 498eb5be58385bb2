"""``async for event in stream.aevents()``: the stream's descriptor on the running event loop.

The loop watches the descriptor with ``add_reader``; when it polls readable the waiting
coroutine takes every event that is there, without waiting, and yields them one by one. So the
coroutine is woken once for every batch, and no thread of the library ever touches the loop or
an asyncio object. It runs in whatever loop is running, a notebook's included.
"""

import asyncio

_CHUNK = 4096


async def aevents(stream):
    loop = asyncio.get_running_loop()
    descriptor = stream.fileno()
    while True:
        events = stream.take(_CHUNK, 0.0)
        if events:
            for event in events:
                yield event
            continue
        if stream.ended:
            return
        readable = loop.create_future()

        def wake(future=readable):
            if not future.done():
                future.set_result(None)

        loop.add_reader(descriptor, wake)
        try:
            await readable
        finally:
            loop.remove_reader(descriptor)
