import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createNotes, SAVE_DELAY_MS, type NotesDeps } from './notes'

const image = (n: number) => ({
  name: `00${n}-p.png`,
  alt: `00${n}-p`,
  dataUrl: `data:image/png;base64,${n}`,
  relativePath: `assets/00${n}-p.png`,
})

function setup(notes: Record<string, { markdown: string; images: ReturnType<typeof image>[] }> = {}) {
  const saves: [string, string][] = []
  const errors: string[] = []
  const api = {
    GetScriptNote: vi.fn(async (name: string) => notes[name] ?? { markdown: '', images: [] }),
    SaveScriptNote: vi.fn(async (name: string, text: string) => void saves.push([name, text])),
    AddScriptNoteImages: vi.fn(),
    RemoveScriptNoteImage: vi.fn(),
  }
  const store = createNotes({
    api: api as unknown as NotesDeps['api'],
    currentFile: () => store.scene.value,
    showError: (m) => errors.push(m),
    readFile: async (f) => `data:${f.type};base64,${(f as File).name}`,
  })
  return { api, store, saves, errors }
}

describe('note saving', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('writes once, the last text, 260 ms after the last keystroke', async () => {
    const s = setup()
    await s.store.showScene('a')
    s.store.edit('x')
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 10)
    s.store.edit('xy')
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 10)
    expect(s.saves).toEqual([])
    expect(s.store.saveState.value).toBe('saving')
    await vi.advanceTimersByTimeAsync(20)
    expect(s.saves).toEqual([['a', 'xy']])
    expect(s.store.saveState.value).toBe('saved')
  })

  it('a scene change writes the old scene\'s text to the old scene first', async () => {
    const s = setup({ b: { markdown: 'note of b', images: [] } })
    await s.store.showScene('a')
    s.store.edit('typed in a')
    await s.store.showScene('b')
    expect(s.saves).toEqual([['a', 'typed in a']])
    expect(s.store.markdown.value).toBe('note of b')
    expect(s.store.saveState.value).toBe('idle')
  })

  it('drops a note answer overtaken by a newer scene change', async () => {
    const s = setup()
    let answerA: (v: { markdown: string; images: [] }) => void = () => {}
    s.api.GetScriptNote.mockImplementationOnce(() => new Promise((r) => (answerA = r)))
    const first = s.store.showScene('a')
    await s.store.showScene('b')
    answerA({ markdown: 'late a', images: [] })
    await first
    expect(s.store.scene.value).toBe('b')
    expect(s.store.markdown.value).toBe('')
  })

  it('a failed save shows its message and the state returns to idle; the next save still runs', async () => {
    const s = setup()
    await s.store.showScene('a')
    s.api.SaveScriptNote.mockRejectedValueOnce(new Error('disk full'))
    s.store.edit('one')
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS)
    expect(s.errors).toEqual(['disk full'])
    expect(s.store.saveState.value).toBe('idle')
    s.store.edit('two')
    await s.store.flush()
    expect(s.saves).toEqual([['a', 'two']])
  })
})

describe('pictures in the note', () => {
  it('pasted pictures go in at the caret, one line each, and the page\'s text is saved', async () => {
    const s = setup({ a: { markdown: 'first\nsecond', images: [image(1)] } })
    await s.store.showScene('a')
    s.api.AddScriptNoteImages.mockImplementation(async (_: string, items: { name: string; alt: string }[]) => {
      expect(items.map((i) => [i.name, i.alt])).toEqual([['x.png', 'x'], ['y.png', 'y']])
      // The backend appends links of its own at the end: not used.
      return { markdown: 'first\nsecond\n\n![x](assets/002-x.png)', images: [image(1), image(2), image(3)] }
    })
    const files = [new File(['1'], 'x.png', { type: 'image/png' }), new File(['t'], 'notes.txt', { type: 'text/plain' }), new File(['2'], 'y.png', { type: 'image/png' })]
    await s.store.addImages(files, 5)
    const want = 'first\n\n![002-p](<assets/002-p.png>)\n![003-p](<assets/003-p.png>)\nsecond'
    expect(s.store.markdown.value).toBe(want)
    expect(s.saves).toEqual([['a', want]])
    expect(s.store.images.value.length).toBe(3)
    expect(s.store.saveState.value).toBe('saved')
  })

  it('only files of an image type are sent; none means no call', async () => {
    const s = setup()
    await s.store.showScene('a')
    await s.store.addImages([new File(['t'], 'a.txt', { type: 'text/plain' })])
    expect(s.api.AddScriptNoteImages).not.toHaveBeenCalled()
  })

  it('removing a picture deletes its lines and unselects it', async () => {
    const s = setup({ a: { markdown: 'a\n\n![p](<assets/001-p.png>)\n\n\nb', images: [image(1), image(2)] } })
    await s.store.showScene('a')
    s.store.toggleImage('assets/001-p.png')
    s.api.RemoveScriptNoteImage.mockResolvedValue({ markdown: 'ignored', images: [image(2)] })
    await s.store.removeImage('assets/001-p.png')
    expect(s.saves).toEqual([['a', 'a\n\nb']])
    expect(s.store.selection().images.size).toBe(0)
  })

  it('clicking a picture twice leaves it unselected; each selection act is numbered', async () => {
    const s = setup({ a: { markdown: '', images: [image(1), image(2)] } })
    await s.store.showScene('a')
    s.store.toggleImage('assets/001-p.png')
    s.store.toggleImage('assets/002-p.png')
    s.store.toggleImage('assets/001-p.png')
    expect([...s.store.selection().images]).toEqual([['assets/002-p.png', 2]])
  })
})

describe('a note brought by the list sync', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  const shown = { markdown: 'shown', images: [image(1)], revision: 4 }
  const newer = { markdown: 'written elsewhere', images: [image(1), image(2)], revision: 9 }

  // How the page stands when the sync's note arrives, the note, and whether the page takes it.
  it.each<[string, (s: ReturnType<typeof setup>) => Promise<unknown> | void, typeof newer, boolean]>([
    ['a newer note is taken, pictures and all', () => {}, newer, true],
    ['the revision held is not taken again', () => {}, { ...newer, revision: 4 }, false],
    ['an older revision is dropped', () => {}, { ...newer, revision: 2 }, false],
    ['nothing over an edit still waiting to be saved', (s) => s.store.edit('typing'), newer, false],
    [
      'nothing while a save of the page has not answered',
      (s) => {
        s.api.SaveScriptNote.mockImplementationOnce(() => new Promise(() => {}))
        s.store.edit('typing')
        return vi.advanceTimersByTimeAsync(SAVE_DELAY_MS)
      },
      newer,
      false,
    ],
    ['nothing for a scene no longer shown', (s) => s.store.showScene('b'), newer, false],
  ])('%s', async (_name, before, incoming, taken) => {
    const s = setup({ a: shown })
    await s.store.showScene('a')
    await before(s)
    const markdown = s.store.markdown.value
    s.store.applyFromSync('a', incoming)
    expect(s.store.markdown.value).toBe(taken ? 'written elsewhere' : markdown)
    if (taken) expect(s.store.images.value.map((i) => i.relativePath)).toEqual(['assets/001-p.png', 'assets/002-p.png'])
  })

  it('holds no revision while the note is read, then the one it read, then the one its own save took', async () => {
    const s = setup({ a: shown })
    let answer!: (doc: typeof shown) => void
    s.api.GetScriptNote.mockImplementationOnce(() => new Promise((r) => (answer = r)))
    const loading = s.store.showScene('a')
    expect(s.store.heldRevision('a')).toBeNull()
    answer(shown)
    await loading
    expect(s.store.heldRevision('a')).toBe(4)
    s.api.SaveScriptNote.mockResolvedValueOnce({ revision: 12 } as never)
    s.store.edit('typed')
    await s.store.flush()
    expect(s.store.heldRevision('a')).toBe(12)
    expect(s.store.heldRevision('b')).toBeNull()
    // So the sync's copy of that save is not newer, and the text typed since stays.
    s.store.edit('typed more')
    await s.store.flush()
    s.store.applyFromSync('a', { markdown: 'typed', images: [], revision: 12 })
    expect(s.store.markdown.value).toBe('typed more')
  })
})
