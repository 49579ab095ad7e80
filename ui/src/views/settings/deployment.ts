// Addresses that belong to the deployment, not to the page's behaviour.
export const DEPLOYMENT = {
  website: 'https://lumivane.app',
  storeWeb: 'https://apps.microsoft.com/detail/9NLUMIVANE00',
  storeProductId: '9NLUMIVANE00',
  drivers: {
    nvidia: 'https://www.nvidia.com/Download/index.aspx',
    intel: 'https://www.intel.com/content/www/us/en/support/detect.html',
    amd: 'https://www.amd.com/en/support/download/drivers.html',
  } as Record<string, string>,
  /** The general help page on updating graphics drivers (one for Linux on this build). */
  driversHelp: 'https://wiki.debian.org/GraphicsCard',
} as const;
