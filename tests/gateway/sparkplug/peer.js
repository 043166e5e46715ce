// SPDX-License-Identifier: Apache-2.0
// The Sparkplug B host of the gateway's tests: every message under spBv1.0/# decoded by
// sparkplug-payload and printed as one JSON line, and what the test writes on standard input
// published. Nothing here encodes or decodes by hand but the array datatypes, which
// sparkplug-payload leaves out: their bytes are printed as hex ("bytes") for the test to read.
//
//   node peer.js mqtt://127.0.0.1:PORT [CLIENT_ID]   (with a client id: a session the broker keeps)
//   out: {"event":"connected"}
//        {"topic":"spBv1.0/g/NBIRTH/e","retained":false,"payload":{"timestamp":...,"seq":0,"metrics":[...]}}
//        {"topic":"spBv1.0/STATE/h","retained":true,"text":"{\"online\":true,...}"}
//   in:  {"topic":"spBv1.0/g/NCMD/e","sparkplug":{"metrics":[{"name":"Node Control/Rebirth","type":"Boolean","value":true}]}}
//        {"topic":"spBv1.0/STATE/h","text":"{\"online\":true,\"timestamp\":1}","retain":true,"qos":1}
//        {"topic":"spBv1.0/g/DCMD/e/d","raw":"HEX"}   (a payload of the test's own bytes)
'use strict';

const mqtt = require('mqtt');
const sparkplug = require('sparkplug-payload').get('spBv1.0');
const proto = require('sparkplug-payload/lib/sparkplugPayloadProto');
const Long = require('long');
const readline = require('readline');

const RawPayload = proto.org.eclipse.tahu.protobuf.Payload;

function plain(key, value) {
  if (Long.isLong(value))
    return value.toString() === value.toNumber().toString() ? value.toNumber() : value.toString();
  if (value instanceof Uint8Array || (value && value.type === 'Buffer'))
    return Buffer.from(value.data || value).toString('hex');
  return value;
}

function say(object) {
  process.stdout.write(JSON.stringify(object, plain) + '\n');
}

const kept = process.argv.length > 3;
const client = mqtt.connect(process.argv[2], {
  clientId: kept ? process.argv[3] : 'spb-peer-' + process.pid,
  clean: !kept,
  reconnectPeriod: 200,
  connectTimeout: 5000,
});

client.on('connect', () => {
  client.subscribe(['spBv1.0/#'], { qos: 1 }, (error) => {
    say(error ? { event: 'error', error: String(error) } : { event: 'connected' });
  });
});
client.on('close', () => say({ event: 'closed' }));
client.on('error', (error) => say({ event: 'error', error: String(error) }));

client.on('message', (topic, message, packet) => {
  const out = { topic, retained: packet.retain === true };
  if (topic.startsWith('spBv1.0/STATE/')) {
    out.text = message.toString('utf8');
  } else {
    try {
      out.payload = sparkplug.decodePayload(message);
      const raw = RawPayload.decode(message);
      (raw.metrics || []).forEach((metric, k) => {
        if (metric.datatype >= 22 && metric.datatype <= 34) {
          out.payload.metrics[k].datatype = metric.datatype;
          out.payload.metrics[k].bytes = Buffer.from(metric.bytesValue).toString('hex');
        }
      });
    } catch (error) {
      out.error = String(error);
    }
  }
  say(out);
});

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  if (!line.trim())
    return;
  const order = JSON.parse(line);
  let body;
  if (order.sparkplug)
    body = Buffer.from(sparkplug.encodePayload(order.sparkplug));
  else if (order.raw !== undefined)
    body = Buffer.from(order.raw, 'hex');
  else
    body = Buffer.from(order.text, 'utf8');
  client.publish(order.topic, body, { qos: order.qos || 0, retain: order.retain === true }, (error) => {
    say({ event: 'published', topic: order.topic, error: error ? String(error) : null });
  });
});

process.stdin.on('end', () => client.end(true, () => process.exit(0)));
