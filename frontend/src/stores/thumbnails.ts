// Thumbnails of the scene list: asked once per scene, asked again when the program made a new one or
// the scene's script was saved (which makes the old one stale).
import { shallowReactive } from 'vue'
import type { Api } from '../bridge/api'

export interface ThumbnailsDeps {
  api: Pick<Api, 'GetSceneThumbnail'>
  // Subscribes to the two events that change a scene's thumbnail; the handler gets the scene's name.
  onChange: (handler: (scene: string) => void) => void
}

export function createThumbnails(deps: ThumbnailsDeps) {
  const urls = shallowReactive(new Map<string, string>())
  const asked = new Set<string>()

  async function fetchOne(scene: string) {
    asked.add(scene)
    try {
      const { dataUrl } = await deps.api.GetSceneThumbnail(scene)
      if (dataUrl) urls.set(scene, dataUrl)
      else urls.delete(scene)
    } catch {
      // A scene without a thumbnail shows its row as before; nothing to tell the teacher.
      urls.delete(scene)
    }
  }

  // Asks for the scenes not asked yet.
  function load(scenes: readonly string[]) {
    return Promise.all(scenes.filter((s) => !asked.has(s)).map(fetchOne))
  }

  deps.onChange((scene) => {
    if (scene) void fetchOne(scene)
  })

  return { url: (scene: string) => urls.get(scene) ?? '', load }
}

export type Thumbnails = ReturnType<typeof createThumbnails>
