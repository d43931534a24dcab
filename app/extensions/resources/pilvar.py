"""The module Pilvar extensions import to speak to the app.

The app starts the extension's main.py with EXTENSION_ID and REDIS_PORT in
the environment and hands the bus's socket path and password on descriptor
3, which this module reads once at import and closes. Nothing of it is
written to disk.

    import pilvar, asyncio
    loop = asyncio.get_event_loop()
    center = pilvar.MessageCenter(loop)
    center.on("myEvent", handler)          # events the app sends this extension
    center.subscribe("system", handler)    # broadcasts: system, recorder, calls, ui
    rows = await center.request("sql.runSQL", {"sql": "select 1"})
    center.run()

A request that has no answer within its timeout (REQUEST_TIMEOUT seconds
unless given) raises RequestError: a request or its answer that was on its
way when the bus went down is not sent again.
"""

import asyncio
import json
import os
import sys
import uuid

import redis.asyncio as aioredis
from redis.exceptions import ConnectionError as BusConnectionError
from redis.exceptions import TimeoutError as BusTimeoutError

# A lost bus (the app restarting its server, or the server dropping a slow
# subscriber) is waited out; the app keeps the socket and the password.
_BUS_ERRORS = (BusConnectionError, BusTimeoutError, OSError)
_RECONNECT_DELAY = 0.5
# As long as the app lets an AI answer take: no request of the app is
# answered later than that.
REQUEST_TIMEOUT = 300.0

EXTENSION_ID = os.environ.get("EXTENSION_ID", "")


def _read_bus():
    try:
        with os.fdopen(3, "rb") as handoff:
            return json.loads(handoff.read().decode("utf-8"))
    except (OSError, ValueError):
        return None


_BUS = _read_bus()


def log(text):
    """Writes a line to the extension's output, which the app shows."""
    print(text, flush=True)


class RequestError(Exception):
    """An error answer of the app: the text of its "error" field."""


class MessageCenter:
    def __init__(self, loop=None):
        if _BUS is None:
            raise RuntimeError("pilvar: no bus address on descriptor 3; run the extension from the app")
        self.loop = loop or asyncio.get_event_loop()
        self._pending = {}
        self._events = {}
        self._channels = {}
        self._ready = asyncio.Event()
        self._redis = aioredis.Redis(unix_socket_path=_BUS["socket"], password=_BUS["secret"])

    def on(self, event, handler):
        """handler(data) runs for each event the app sends to this extension."""
        self._events[event] = handler

    def subscribe(self, channel, handler):
        """handler(message) runs for each broadcast on channel; call before run()."""
        self._channels[channel] = handler

    async def ready(self):
        await self._ready.wait()

    async def publish(self, channel, text):
        while True:
            try:
                await self._redis.publish(channel, text)
                return
            except _BUS_ERRORS:
                await asyncio.sleep(_RECONNECT_DELAY)

    async def request(self, method, data=None, timeout=None):
        """Sends a request and returns the answer's data; raises RequestError,
        also when no answer came within timeout seconds (REQUEST_TIMEOUT)."""
        limit = REQUEST_TIMEOUT if timeout is None else timeout
        response_id = str(uuid.uuid4())
        future = self.loop.create_future()
        self._pending[response_id] = future
        message = {"event": method, "origin": "extension", "extensionID": EXTENSION_ID,
                   "responseID": response_id, "data": data}

        async def exchange():
            await self._ready.wait()
            await self.publish("messages", json.dumps(message))
            return await future

        try:
            result = await asyncio.wait_for(exchange(), limit)
        except asyncio.TimeoutError:
            raise RequestError('other("No answer from the app within %g s")' % limit) from None
        finally:
            self._pending.pop(response_id, None)
        if isinstance(result, dict) and list(result) == ["error"]:
            raise RequestError(result["error"])
        return result

    async def _listen(self):
        while True:
            pubsub = self._redis.pubsub()
            try:
                await pubsub.subscribe("messages", *self._channels)
                self._ready.set()
                async for item in pubsub.listen():
                    self._receive(item)
            except _BUS_ERRORS:
                pass
            # Requests wait until answers can reach us again.
            self._ready.clear()
            try:
                await pubsub.reset()
            except _BUS_ERRORS:
                pass
            await asyncio.sleep(_RECONNECT_DELAY)

    def _receive(self, item):
        if item.get("type") != "message":
            return
        channel = item["channel"].decode()
        try:
            message = json.loads(item["data"])
        except (ValueError, RecursionError):
            # Not JSON, or nested deeper than this interpreter parses.
            return
        if not isinstance(message, dict):
            return
        if channel != "messages":
            self._dispatch(self._channels.get(channel), message)
            return
        if message.get("origin") != "app" or message.get("extensionID") != EXTENSION_ID:
            return
        future = self._pending.get(message.get("responseID"))
        if future is not None and "event" not in message:
            if not future.done():
                future.set_result(message.get("data"))
        elif "event" in message:
            self._dispatch(self._events.get(message["event"]), message.get("data"))

    def _dispatch(self, handler, value):
        if handler is None:
            return
        result = handler(value)
        if asyncio.iscoroutine(result):
            self.loop.create_task(result)

    def run(self):
        """Listens until the process ends."""
        self.loop.run_until_complete(self._listen())
