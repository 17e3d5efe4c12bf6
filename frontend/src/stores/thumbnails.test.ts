import { describe, expect, it, vi } from 'vitest'
import { createThumbnails } from './thumbnails'

function setup(answers: Record<string, string>) {
  let changed: (scene: string) => void = () => {}
  const api = { GetSceneThumbnail: vi.fn(async (scene: string) => ({ dataUrl: answers[scene] ?? '' })) }
  const thumbnails = createThumbnails({ api, onChange: (h) => (changed = h) })
  return { thumbnails, api, change: (scene: string) => changed(scene) }
}

const flush = () => new Promise((r) => setTimeout(r, 0))

describe('scene thumbnails', () => {
  it('asks once per scene and shows what the program answers', async () => {
    const answers = { 圆: 'data:image/png;base64,AA==' }
    const { thumbnails, api } = setup(answers)
    await thumbnails.load(['圆', '抛物线'])
    await thumbnails.load(['圆', '抛物线'])
    expect(api.GetSceneThumbnail).toHaveBeenCalledTimes(2)
    expect(thumbnails.url('圆')).toBe('data:image/png;base64,AA==')
    expect(thumbnails.url('抛物线')).toBe('')
  })

  it('asks again when a scene changes: a saved script drops the picture, a new one shows', async () => {
    const answers: Record<string, string> = { 圆: 'data:old' }
    const { thumbnails, change } = setup(answers)
    await thumbnails.load(['圆'])
    answers['圆'] = ''
    change('圆')
    await flush()
    expect(thumbnails.url('圆')).toBe('')
    answers['圆'] = 'data:new'
    change('圆')
    await flush()
    expect(thumbnails.url('圆')).toBe('data:new')
  })
})
