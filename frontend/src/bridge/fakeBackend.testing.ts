// An in-memory backend for the page's store tests. It keeps scenes with revisions as the real one
// does (one counter; every write of a script or a note takes the next number) and lets a test hold
// answers back and let them go later, in any order. An answer is made when its call arrives, since
// that is when the backend does the work, and reaches the page only once it is let go: so a test can
// build the answer that left the backend before a save and arrives after it.
import type { Api } from './api'
import { CALL_TIMEOUT_MS, withTimeout } from './calls'
import type { HeldRevisions, NoteImage } from '../records/records'

interface Scene {
  code: string
  markdown: string
  images: NoteImage[]
  revision: number
  noteRevision: number
}

type Method = 'RefreshWorkspace' | 'GetScriptContent' | 'SaveScript' | 'GetScriptNote' | 'SaveScriptNote'

export type FakeApi = Pick<Api, 'RefreshWorkspace' | 'SyncWorkspace' | Method>

export function createFakeBackend(initial: Record<string, { code: string; markdown?: string }>, workspace = 'w1') {
  let counter = 0
  const scenes = new Map<string, Scene>()
  for (const [name, s] of Object.entries(initial)) {
    scenes.set(name, { code: s.code, markdown: s.markdown ?? '', images: [], revision: ++counter, noteRevision: ++counter })
  }
  const holding = new Set<Method>()
  const waiting = new Map<Method, (() => void)[]>()
  const failing = new Map<Method, string>()
  // Every call as it arrived, with the wire method's name (SyncWorkspace is RefreshWorkspace).
  const calls: { method: Method; args: unknown[] }[] = []

  function scene(name: string): Scene {
    const s = scenes.get(name)
    if (!s) throw new Error(`scene "${name}" does not exist`)
    return s
  }

  // The answer is made now and delivered now, or when the test lets it go.
  function answer<T>(method: Method, args: unknown[], make: () => T): Promise<T> {
    calls.push({ method, args })
    let made: { value: T } | { error: Error }
    const failure = failing.get(method)
    try {
      if (failure !== undefined) throw new Error(failure)
      made = { value: structuredClone(make()) }
    } catch (err) {
      made = { error: err as Error }
    }
    return new Promise<T>((resolve, reject) => {
      const deliver = () => ('value' in made ? resolve(made.value) : reject(made.error))
      if (holding.has(method)) waiting.set(method, [...(waiting.get(method) ?? []), deliver])
      else deliver()
    })
  }

  function document(name: string, held?: HeldRevisions) {
    const s = scene(name)
    return {
      filename: name,
      revision: s.revision,
      noteRevision: s.noteRevision,
      ...(held?.revision === s.revision ? {} : { code: s.code }),
      ...(held?.noteRevision === s.noteRevision ? {} : { noteMarkdown: s.markdown, noteImages: s.images }),
    }
  }

  const noDocument = { filename: '', code: '', noteMarkdown: '', noteImages: null, revision: 0, noteRevision: 0 }

  function snapshot(keep: string, held?: HeldRevisions) {
    const names = [...scenes.keys()]
    const current = names.includes(keep) ? keep : (names[0] ?? '')
    return {
      scripts: names,
      currentFile: current,
      document: current ? document(current, current === keep ? held : undefined) : noDocument,
      workspaces: [{ name: workspace, sceneCount: names.length }],
      currentWorkspace: workspace,
    }
  }

  const api = {
    // With the time limit the page's own wrapper gives it.
    RefreshWorkspace: (keep: string) =>
      withTimeout(answer('RefreshWorkspace', [keep], () => snapshot(keep)), CALL_TIMEOUT_MS, '同步文件列表超时'),
    SyncWorkspace: (keep: string, held: HeldRevisions) =>
      answer('RefreshWorkspace', [keep, held], () => snapshot(keep, held)),
    GetScriptContent: (name: string) => answer('GetScriptContent', [name], () => document(name)),
    SaveScript: (name: string, code: string) =>
      answer('SaveScript', [name, code], () => {
        const s = scene(name)
        s.code = code
        s.revision = ++counter
        return { revision: s.revision }
      }),
    GetScriptNote: (name: string) =>
      answer('GetScriptNote', [name], () => {
        const s = scene(name)
        return { markdown: s.markdown, images: s.images, revision: s.noteRevision }
      }),
    SaveScriptNote: (name: string, markdown: string) =>
      answer('SaveScriptNote', [name, markdown], () => {
        const s = scene(name)
        s.markdown = markdown
        s.noteRevision = ++counter
        return { revision: s.noteRevision }
      }),
  } as unknown as FakeApi

  return {
    api,
    calls,
    scene,
    callsOf: (method: Method) => calls.filter((c) => c.method === method),
    // Answers of method from now on wait until let go.
    hold(method: Method) {
      holding.add(method)
    },
    // Lets go the held answers of method: the oldest first, or the one at index.
    letGo(method: Method, index = 0) {
      const list = waiting.get(method) ?? []
      const [deliver] = list.splice(index, 1)
      deliver?.()
    },
    heldCount: (method: Method) => waiting.get(method)?.length ?? 0,
    // Stops holding method and lets every held answer go, oldest first.
    letAllGo(method: Method) {
      holding.delete(method)
      for (const deliver of waiting.get(method)?.splice(0) ?? []) deliver()
    },
    // Calls of method fail with message until it is undefined again.
    fail(method: Method, message: string | undefined) {
      if (message === undefined) failing.delete(method)
      else failing.set(method, message)
    },
    // A write made by someone else: the AI workflow, a package import, another program.
    writeScript(name: string, code: string) {
      const s = scene(name)
      s.code = code
      s.revision = ++counter
    },
    writeNote(name: string, markdown: string) {
      const s = scene(name)
      s.markdown = markdown
      s.noteRevision = ++counter
    },
  }
}

export type FakeBackend = ReturnType<typeof createFakeBackend>
