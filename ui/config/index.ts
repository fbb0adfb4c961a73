// Every build-time setting of the interface. Values come from VITE_ variables (ui/.env holds the local defaults);
// the same defaults are repeated here so that a build or a test without the file still gets working values.
const env: Record<string, string | undefined> =
  (import.meta as unknown as { env?: Record<string, string | undefined> }).env ?? {};

function setting(name: string, fallback: string): string {
  const value = env[name];
  return value === undefined ? fallback : value;
}

export interface Config {
  backendUrl: string;
  image: { cloudName: string; uploadPreset: string; apiBaseUrl: string; domain: string };
  webSiteBaseUrl: string;
  employeeLoginDomain: string;
  ipGeolocationUrl: string;
  placeholderImageUrl: string;
  diagnosticOverrideToken: string;
  platformAdminEmail: string;
  push: { apiKey: string; projectId: string; senderId: string; appId: string; vapidKey: string };
  support: { contactUrl: string; email: string };
  mobileUserAgentMarker: string;
}

export const config: Config = {
  backendUrl: setting("VITE_BACKEND_URL", "http://127.0.0.1:8090"),
  image: {
    cloudName: setting("VITE_IMAGE_CLOUD_NAME", "quillo-local"),
    uploadPreset: setting("VITE_IMAGE_UPLOAD_PRESET", "quillo_unsigned"),
    apiBaseUrl: setting("VITE_IMAGE_API_BASE_URL", "http://127.0.0.1:8090"),
    domain: setting("VITE_IMAGE_DOMAIN", "127.0.0.1"),
  },
  webSiteBaseUrl: setting("VITE_WEBSITE_BASE_URL", "http://127.0.0.1:8090"),
  employeeLoginDomain: setting("VITE_EMPLOYEE_LOGIN_DOMAIN", "employes.quillo.local"),
  ipGeolocationUrl: setting("VITE_IP_GEOLOCATION_URL", "https://ipapi.co/json/"),
  placeholderImageUrl: setting("VITE_PLACEHOLDER_IMAGE_URL", "https://placehold.co"),
  diagnosticOverrideToken: setting("VITE_DIAGNOSTIC_OVERRIDE_TOKEN", "00000000000000000000000000000000"),
  platformAdminEmail: setting("VITE_PLATFORM_ADMIN_EMAIL", ""),
  push: {
    apiKey: setting("VITE_PUSH_API_KEY", ""),
    projectId: setting("VITE_PUSH_PROJECT_ID", ""),
    senderId: setting("VITE_PUSH_SENDER_ID", ""),
    appId: setting("VITE_PUSH_APP_ID", ""),
    vapidKey: setting("VITE_PUSH_VAPID_KEY", ""),
  },
  support: {
    contactUrl: setting("VITE_SUPPORT_CONTACT_URL", "https://wa.me/"),
    email: setting("VITE_SUPPORT_EMAIL", "support@quillo.local"),
  },
  mobileUserAgentMarker: setting("VITE_MOBILE_USER_AGENT_MARKER", "QuilloMobile"),
};
