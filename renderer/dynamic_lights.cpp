#include "dynamic_lights.h"

#include <cmath>

#include "console_vars.h"
#include "object_passes.h"

FrameLightList g_frameLights;

void EmptyFrameLights(void) {
    g_frameLights.count = 0;
}

void LightWorldPolygons(const RenderDynamicLight*) {}

void QueueDynamicLight(RenderObject* object) {
    if (!g_cv.DynamicLight || (object->flags & RENDER_LIGHT_OFF)) return;
    const RenderDynamicLight* light = reinterpret_cast<const RenderDynamicLight*>(object);
    if (!AllFinite(object->position, 3) || !std::isfinite(light->radius)) return;
    TickTimer timer;
    TickStart(&timer);
    if (!(object->flags & RENDER_LIGHT_NOT_LISTED) && g_frameLights.count < kMaxFrameLights) {
        PolygonLight& l = g_frameLights.lights[g_frameLights.count++];
        for (int i = 0; i < 3; ++i)
            l.position[i] = object->position[i];
        l.radius = light->radius;
        l.red = object->red;
        l.green = object->green;
        l.blue = object->blue;
    }
    LightWorldPolygons(light);
    if (g_scene.scene) AddTicks(g_scene.scene->lightTicks, &timer);
}

void FrameLightsAt(const float position[3], float rgb[3]) {
    rgb[0] = rgb[1] = rgb[2] = 0.0f;
    for (int i = 0; i < g_frameLights.count; ++i) {
        const PolygonLight& l = g_frameLights.lights[i];
        if (!(l.radius > 0.0f)) continue;
        const float dx = position[0] - l.position[0], dy = position[1] - l.position[1],
                    dz = position[2] - l.position[2];
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (!(d < l.radius)) continue;
        const float f = (1.0f - d / l.radius) * 0.7f;
        rgb[0] += (2.0f * l.red - 255.0f) * f;
        rgb[1] += (2.0f * l.green - 255.0f) * f;
        rgb[2] += (2.0f * l.blue - 255.0f) * f;
    }
}
