import { describe, expect, it } from 'vitest'
import { mergeSnapshot, readSnapshot, type MergeOptions, type WorkbenchView } from './snapshotMerge'

const view = (over: Partial<WorkbenchView> = {}): WorkbenchView => ({
  scripts: ['a', 'b'],
  workspaces: [{ name: '工作区_01', sceneCount: 2 }],
  currentWorkspace: '工作区_01',
  currentFile: 'a',
  codeContent: 'local edit',
  lastLoadedCode: 'disk',
  revision: 5,
  ...over,
})

const snap = (over: Record<string, unknown> = {}, document: Record<string, unknown> = {}) => ({
  scripts: ['a', 'b', 'c'],
  currentFile: 'a',
  document: { filename: 'a', code: 'from backend', noteMarkdown: '', noteImages: [], revision: 6, noteRevision: 2, ...document },
  workspaces: [{ name: '工作区_01', sceneCount: 3 }],
  currentWorkspace: '工作区_01',
  ...over,
})

describe('readSnapshot', () => {
  it('reads missing fields as empty, leaves out the parts a sync left out, and falls back to the document name', () => {
    const s = readSnapshot({ document: { filename: 'x', revision: 3 } })
    expect(s).toMatchObject({ scripts: [], workspaces: [], currentFile: 'x', currentWorkspace: '' })
    expect(s.document).toEqual({ filename: 'x', revision: 3, noteRevision: 0 })
  })

  it('survives null and a null noteImages', () => {
    expect(readSnapshot(null).currentFile).toBe('')
    expect(readSnapshot({ document: { noteMarkdown: '', noteImages: null } }).document.noteImages).toEqual([])
  })
})

describe('mergeSnapshot', () => {
  const clean = { codeContent: 'disk', lastLoadedCode: 'disk' }
  // name, view, snapshot, options, then code, lastLoadedCode, revision and whether the editor starts afresh.
  it.each<[string, Partial<WorkbenchView>, ReturnType<typeof snap>, MergeOptions, string, string, number, boolean]>([
    ['a newer text replaces a clean scene', clean, snap(), { preserveDirtyCurrent: true }, 'from backend', 'from backend', 6, true],
    ['unsaved edits stay with preserveDirtyCurrent', {}, snap(), { preserveDirtyCurrent: true }, 'local edit', 'disk', 5, false],
    ['unsaved edits give way without the option', {}, snap(), {}, 'from backend', 'from backend', 6, true],
    ['a text no newer than the one held is dropped', clean, snap({}, { revision: 5 }), {}, 'disk', 'disk', 5, false],
    ['an older text is dropped', clean, snap({}, { revision: 4 }), {}, 'disk', 'disk', 5, false],
    ['nothing is taken while a save is under way', clean, snap(), { saving: true }, 'disk', 'disk', 5, false],
    ['a part left out keeps the text', clean, snap({}, { code: undefined }), {}, 'disk', 'disk', 5, false],
    [
      'the same text as shown only moves the revision on',
      { codeContent: 'saved elsewhere' },
      snap({}, { code: 'saved elsewhere' }),
      { preserveDirtyCurrent: false },
      'saved elsewhere',
      'saved elsewhere',
      6,
      false,
    ],
    [
      'another scene takes its code even when dirty',
      {},
      snap({ currentFile: 'b' }, { filename: 'b', code: 'b code', revision: 2 }),
      { preserveDirtyCurrent: true },
      'b code',
      'b code',
      2,
      true,
    ],
    [
      'another workspace takes its code even with an older revision',
      clean,
      snap({ currentWorkspace: '工作区_02' }, { code: 'other', revision: 1 }),
      { preserveDirtyCurrent: true },
      'other',
      'other',
      1,
      true,
    ],
  ])('%s', (_name, before, raw, opts, code, loaded, revision, fresh) => {
    const merged = mergeSnapshot(view(before), raw, opts)!
    expect(merged.view.codeContent).toBe(code)
    expect(merged.view.lastLoadedCode).toBe(loaded)
    expect(merged.view.revision).toBe(revision)
    expect(merged.freshDocument).toBe(fresh)
    expect(merged.view.scripts).toEqual(raw.scripts)
  })

  it('ignores an empty snapshot only with preservePreviousOnEmptySnapshot and a current scene', () => {
    const empty = { scripts: [], currentFile: '', document: {} }
    expect(mergeSnapshot(view(), empty, { preservePreviousOnEmptySnapshot: true })).toBeNull()
    expect(mergeSnapshot(view(), empty, {})!.view.currentFile).toBe('')
    expect(mergeSnapshot(view({ currentFile: '' }), empty, { preservePreviousOnEmptySnapshot: true })).not.toBeNull()
  })

  it('keeps the workspace name when the snapshot has none, and takes the document name as current', () => {
    const next = mergeSnapshot(view(), { scripts: ['z'], document: { filename: 'z', code: 'zz' } })!.view
    expect(next.currentWorkspace).toBe('工作区_01')
    expect(next.currentFile).toBe('z')
    expect(next.workspaces).toEqual([])
  })
})
