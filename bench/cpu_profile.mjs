// What a page's long tasks spend their time on, from a V8 CPU profile (the DevTools protocol's
// `Profiler.stop` answer): the profile's runs of busy samples are its tasks, and each long one is listed
// with the functions that ran in it, by own time and by time including what they called.

const IDLE = new Set(['(idle)', '(root)']);

function frameName(frame) {
  const file = frame.url ? frame.url.slice(frame.url.lastIndexOf('/') + 1) : '';
  const name = frame.functionName || '(anonymous)';
  return file ? `${name} ${file}:${frame.lineNumber + 1}` : name;
}

/** The tasks of a profile longer than `longMs`, each with its top functions, and the whole profile's. */
export function summariseProfile(profile, { longMs = 50, top = 12 } = {}) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const parent = new Map();
  for (const node of profile.nodes) for (const child of node.children ?? []) parent.set(child, node.id);
  const stackNames = new Map();
  const namesOf = (id) => {
    let names = stackNames.get(id);
    if (names) return names;
    names = [];
    for (let at = id; at !== undefined; at = parent.get(at)) {
      const name = frameName(byId.get(at).callFrame);
      if (!IDLE.has(name) && !names.includes(name)) names.push(name);
    }
    stackNames.set(id, names);
    return names;
  };
  const idle = (id) => byId.get(id).callFrame.functionName === '(idle)';

  const tasks = [];
  let current = null;
  let time = profile.startTime;
  const overall = { self: new Map(), total: new Map() };
  const add = (map, key, us) => map.set(key, (map.get(key) ?? 0) + us);
  for (let i = 0; i < profile.samples.length; i++) {
    const delta = profile.timeDeltas[i] ?? 0;
    time += delta;
    const id = profile.samples[i];
    if (idle(id)) {
      if (current) tasks.push(current);
      current = null;
      continue;
    }
    current ??= { start: time, end: time, self: new Map(), total: new Map() };
    // The sample stands for the time up to the next one.
    const span = profile.timeDeltas[i + 1] ?? delta;
    current.end = time + span;
    const names = namesOf(id);
    const own = frameName(byId.get(id).callFrame);
    add(current.self, own, span);
    add(overall.self, own, span);
    for (const name of names) {
      add(current.total, name, span);
      add(overall.total, name, span);
    }
  }
  if (current) tasks.push(current);

  const ranked = (map) =>
    [...map.entries()]
      .sort((a, b) => b[1] - a[1])
      .slice(0, top)
      .map(([name, us]) => `${(us / 1000).toFixed(1)} ms ${name}`);
  const long = tasks
    .map((task) => ({ ...task, ms: (task.end - task.start) / 1000 }))
    .filter((task) => task.ms > longMs)
    .sort((a, b) => b.ms - a.ms);
  return {
    tasks: tasks.length,
    long_tasks: long.length,
    longest: long.slice(0, 8).map((task) => ({
      ms: Math.round(task.ms),
      at_ms: Math.round((task.start - profile.startTime) / 1000),
      self: ranked(task.self),
      total: ranked(task.total),
    })),
    self: ranked(overall.self),
    total: ranked(overall.total),
  };
}

/**
 * The renderer main thread's tasks over `longMs` in a Chrome trace (the events of `Tracing.dataCollected` or
 * a trace file's `traceEvents`), each with the time of what ran inside it by kind (scripts, style, layout,
 * paint, collections…), the page functions called at its top, the whole trace's totals by kind, and how
 * many layouts its scripts forced.
 */
export function summariseTrace(events, { longMs = 50, top = 10 } = {}) {
  const threads = events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const main = new Set(threads.map((e) => `${e.pid}:${e.tid}`));
  const complete = events
    .filter((e) => e.ph === 'X' && main.has(`${e.pid}:${e.tid}`) && typeof e.dur === 'number')
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const tasks = complete.filter((e) => e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask');
  const long = tasks.filter((t) => t.dur / 1000 > longMs).sort((a, b) => b.dur - a.dur);
  const label = (e) => {
    const data = e.args?.data ?? {};
    if (e.name === 'FunctionCall' || e.name === 'EvaluateScript') {
      const file = data.url ? data.url.slice(data.url.lastIndexOf('/') + 1) : '';
      return `${e.name} ${data.functionName || '(anonymous)'} ${file}:${(data.lineNumber ?? 0) + 1}`;
    }
    if (e.name === 'EventDispatch') return `EventDispatch ${data.type ?? ''}`;
    if (e.name === 'TimerFire' || e.name === 'FireAnimationFrame') return e.name;
    return e.name;
  };
  // Self time by kind inside [start, end): each event's time without that of the events nested in it.
  const selfByKind = (start, end) => {
    const inside = complete.filter((e) => e.ts >= start && e.ts + e.dur <= end && e.name !== 'RunTask' && e.name !== 'ThreadControllerImpl::RunTask');
    const self = new Map();
    const stack = [];
    for (const e of inside) {
      while (stack.length > 0 && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
      const parent = stack.at(-1);
      if (parent) self.set(parent.key, (self.get(parent.key) ?? 0) - e.dur);
      const key = e.name;
      self.set(key, (self.get(key) ?? 0) + e.dur);
      stack.push({ ts: e.ts, dur: e.dur, key });
    }
    return self;
  };
  const ranked = (map) =>
    [...map.entries()]
      .filter(([, us]) => us > 0)
      .sort((a, b) => b[1] - a[1])
      .slice(0, top)
      .map(([name, us]) => `${(us / 1000).toFixed(1)} ms ${name}`);
  const calls = (start, end) => {
    const out = new Map();
    for (const e of complete) {
      if (e.ts < start || e.ts + e.dur > end) continue;
      if (e.name !== 'FunctionCall' && e.name !== 'EventDispatch' && e.name !== 'TimerFire' && e.name !== 'FireAnimationFrame') continue;
      out.set(label(e), (out.get(label(e)) ?? 0) + e.dur);
    }
    return out;
  };
  // Layouts a script asked for (a Layout inside a script's event) rather than the frame: each one lays out
  // what the DOM holds at that moment, and the frame may lay it out once more.
  const SCRIPT = new Set(['FunctionCall', 'EventDispatch', 'TimerFire', 'FireAnimationFrame', 'RunMicrotasks', 'v8.callFunction']);
  // Those in animation frame callbacks are given apart: the frame's own layout follows them at once.
  const forced = { count: 0, us: 0, inFrameCallbacks: 0 };
  const open = [];
  for (const e of complete) {
    while (open.length > 0 && open.at(-1).ts + open.at(-1).dur <= e.ts) open.pop();
    if (e.name === 'Layout' && open.some((o) => SCRIPT.has(o.name))) {
      if (open.some((o) => o.name === 'FireAnimationFrame')) {
        forced.inFrameCallbacks++;
      } else {
        forced.count++;
        forced.us += e.dur;
      }
    }
    open.push(e);
  }
  const first = complete[0]?.ts ?? 0;
  const last = complete.at(-1);
  return {
    tasks: tasks.length,
    long_tasks: long.length,
    forced_layouts: forced.count,
    forced_layout_ms: Math.round(forced.us / 1000),
    forced_layouts_in_frame_callbacks: forced.inFrameCallbacks,
    longest: long.slice(0, 12).map((t) => ({
      ms: Math.round(t.dur / 1000),
      at_ms: Math.round((t.ts - first) / 1000),
      kinds: ranked(selfByKind(t.ts, t.ts + t.dur)),
      calls: ranked(calls(t.ts, t.ts + t.dur)),
    })),
    kinds: last ? ranked(selfByKind(first, last.ts + last.dur + 1)) : [],
  };
}
